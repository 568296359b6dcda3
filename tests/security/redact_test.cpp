#include "src/security/redact.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace velkor::security {
namespace {

model::Finding finding(std::string rule_name, std::string match_text) {
  return {std::move(rule_name), std::move(match_text), "described"};
}

TEST(RedactionMarker, LabelsFromRuleNames) {
  struct Case {
    std::string rule_name;
    std::string marker;
  };
  const Case cases[] = {
      {"AWS Access Key", "[REDACTED_AWS_ACCESS_KEY]"},
      {"VELKOR Secret Key", "[REDACTED_VELKOR_SECRET_KEY]"},
      {"Generic API Key/Credential", "[REDACTED_GENERIC_API_KEY/CREDENTIAL]"},
      {"High-Entropy Secret", "[REDACTED_HIGH-ENTROPY_SECRET]"},
      {"PII (Email)", "[REDACTED_PII_EMAIL]"},
      {"PII (Credit Card)", "[REDACTED_PII_CREDIT_CARD]"},
      {"stra\u00DFe v1.2", "[REDACTED_STRASSE_V1.2]"},
      {"\u00E9t\u00E9", "[REDACTED_\u00C9T\u00C9]"},
      {"tab\there", "[REDACTED_TAB\tHERE]"},
      {"", "[REDACTED_]"},
      {"note: deploy", "[REDACTED_NOTE_DEPLOY]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule_name);
    EXPECT_EQ(redaction_marker(c.rule_name), c.marker);
  }
}

TEST(RedactSecrets, NothingToReplace) {
  const std::string content = "key AKIAIOSFODNN7EXAMPLE here";
  EXPECT_EQ(redact_secrets(content, {}), content);
  const std::vector<model::Finding> none = {finding("AWS Access Key", ""), finding("X", "absent")};
  EXPECT_EQ(redact_secrets(content, none), content);
}

TEST(RedactSecrets, ReplacesEveryNonOverlappingOccurrence) {
  const std::vector<model::Finding> key = {finding("AWS Access Key", "AKIAIOSFODNN7EXAMPLE")};
  EXPECT_EQ(redact_secrets("AKIAIOSFODNN7EXAMPLE, AKIAIOSFODNN7EXAMPLE;AKIAIOSFODNN7EXAMPLE", key),
            "[REDACTED_AWS_ACCESS_KEY], [REDACTED_AWS_ACCESS_KEY];[REDACTED_AWS_ACCESS_KEY]");
  EXPECT_EQ(redact_secrets("aaa", std::vector<model::Finding>{finding("x", "aa")}), "[REDACTED_X]a");
  // Byte for byte: letter case matters.
  EXPECT_EQ(redact_secrets("Secret secret", std::vector<model::Finding>{finding("x", "secret")}),
            "Secret [REDACTED_X]");
}

TEST(RedactSecrets, EachFindingWorksOnTheTextTheEarlierOnesLeft) {
  // The same match text twice: only the first rule's marker appears.
  EXPECT_EQ(redact_secrets("tok",
                           std::vector<model::Finding>{finding("first", "tok"), finding("second", "tok")}),
            "[REDACTED_FIRST]");
  // A later match that overlapped replaced text is replaced only where it still occurs whole.
  EXPECT_EQ(redact_secrets("abcd bcd",
                           std::vector<model::Finding>{finding("one", "abc"), finding("two", "bcd")}),
            "[REDACTED_ONE]d [REDACTED_TWO]");
}

// A marker once placed is never matched again, whatever later findings seek: the text grows by at
// most one marker per occurrence. Text of the content that merely looks like a marker is content.
TEST(RedactSecrets, MarkersAreNeverMatchedAgain) {
  const auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string content;
    std::vector<model::Finding> findings;
    std::string redacted;
  };
  const Case cases[] = {
      {"match text inside an earlier marker", "id AKIAIOSFODNN7EXAMPLE",
       {finding("AWS Access Key", "AKIAIOSFODNN7EXAMPLE"), finding("word", "KEY")},
       "id [REDACTED_AWS_ACCESS_KEY]"},
      // One finding per added line, as a diff check reports them.
      {"rule named after its own match text", repeat("+DB\n", 12),
       std::vector<model::Finding>(12, finding("DB", "DB")), repeat("+[REDACTED_DB]\n", 12)},
      {"match text in every marker, many times", repeat("+E\n", 16),
       std::vector<model::Finding>(16, finding("R", "E")), repeat("+[REDACTED_R]\n", 16)},
      {"match text across a marker's last byte", "ab",
       {finding("x", "a"), finding("y", "]b"), finding("z", "X]b")}, "[REDACTED_X]b"},
      {"match text across a marker's first byte", "ba",
       {finding("x", "a"), finding("y", "b[")}, "b[REDACTED_X]"},
      {"match text holding a whole marker", "a-a",
       {finding("x", "a"), finding("y", "[REDACTED_X]-[REDACTED_X]")}, "[REDACTED_X]-[REDACTED_X]"},
      {"occurrence between markers still replaced", "aKEYa",
       {finding("x", "a"), finding("k", "KEY")}, "[REDACTED_X][REDACTED_K][REDACTED_X]"},
      {"marker-like text of the content", "[REDACTED_X]",
       {finding("x", "X")}, "[REDACTED_[REDACTED_X]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_secrets(c.content, c.findings), c.redacted);
  }
}

TEST(RedactSecrets, ObfuscatedMatchTextNotInContentLeavesItAlone) {
  const std::string content = "QUtJQUlPU0ZPRE5ON0VYQU1QTEU=";
  const std::vector<model::Finding> decoded = {finding("AWS Access Key", "AKIAIOSFODNN7EXAMPLE")};
  EXPECT_EQ(redact_secrets(content, decoded), content);
}

// The literal form: finding by finding, search and replace over the whole current text, markers
// included.
std::string redact_literally(std::string_view content, std::span<const model::Finding> findings) {
  std::string current(content);
  for (const model::Finding& f : findings) {
    if (f.match_text.empty()) continue;
    const std::string marker = redaction_marker(f.rule_name);
    std::string next;
    std::size_t from = 0;
    for (std::size_t pos = current.find(f.match_text); pos != std::string::npos;
         pos = current.find(f.match_text, from)) {
      next.append(current, from, pos - from);
      next.append(marker);
      from = pos + f.match_text.size();
    }
    next.append(current, from);
    current = std::move(next);
  }
  return current;
}

// The model: the text as pieces, each either content or a placed marker; a finding replaces its
// match text, as above, inside the content pieces only.
std::string redact_by_pieces(std::string_view content, std::span<const model::Finding> findings) {
  struct Piece {
    std::string text;
    bool marker;
  };
  std::vector<Piece> pieces = {{std::string(content), false}};
  for (const model::Finding& f : findings) {
    if (f.match_text.empty()) continue;
    const std::string marker = redaction_marker(f.rule_name);
    std::vector<Piece> next;
    for (Piece& piece : pieces) {
      if (piece.marker) {
        next.push_back(std::move(piece));
        continue;
      }
      std::size_t from = 0;
      for (std::size_t pos = piece.text.find(f.match_text); pos != std::string::npos;
           pos = piece.text.find(f.match_text, from)) {
        next.push_back({piece.text.substr(from, pos - from), false});
        next.push_back({marker, true});
        from = pos + f.match_text.size();
      }
      next.push_back({piece.text.substr(from), false});
    }
    pieces = std::move(next);
  }
  std::string out;
  for (const Piece& piece : pieces) out += piece.text;
  return out;
}

// Where no match text can meet a marker placed before it (it holds no bracket and occurs in no
// earlier finding's marker), the marker rule changes nothing and the literal form holds.
bool literal_form_holds(std::span<const model::Finding> findings) {
  std::vector<std::string> markers;
  for (const model::Finding& f : findings) {
    if (f.match_text.empty()) continue;
    if (f.match_text.find_first_of("[]") != std::string::npos) return false;
    for (const std::string& marker : markers) {
      if (marker.find(f.match_text) != std::string::npos) return false;
    }
    markers.push_back(redaction_marker(f.rule_name));
  }
  return true;
}

TEST(RedactSecrets, SameAsTheModelOnRandomInputs) {
  // Small alphabets so that match texts overlap, repeat, nest and occur inside markers; rule names
  // whose markers hold brackets, letters of other markers and each other's match texts.
  const std::string alphabets[] = {"ab", "abc[]", "AEDK_Y[]x", "aAbB01 -[]_"};
  const std::string rule_names[] = {"x", "KEY", "a]b", "A", "ab", "[", "e", "b a", "D_K"};
  std::mt19937 rng(20261214);  // fixed seed: the same cases on every run
  int literal_rounds = 0;
  const auto below = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int round = 0; round < 4000; ++round) {
    const std::string& alphabet = alphabets[below(std::size(alphabets))];
    std::string content;
    const std::size_t length = below(round % 10 == 0 ? 400 : 40);
    for (std::size_t i = 0; i < length; ++i) content += alphabet[below(alphabet.size())];
    std::vector<model::Finding> findings;
    const std::size_t count = below(8);
    for (std::size_t i = 0; i < count; ++i) {
      std::string match;
      switch (below(5)) {
        case 0:  // an earlier finding's match text again
          if (!findings.empty()) {
            match = findings[below(findings.size())].match_text;
            break;
          }
          [[fallthrough]];
        case 1:  // a piece of a marker
        {
          const std::string marker = redaction_marker(rule_names[below(std::size(rule_names))]);
          const std::size_t from = below(marker.size());
          match = marker.substr(from, 1 + below(marker.size() - from));
          break;
        }
        case 2:  // random text, possibly absent; sometimes empty
          for (std::size_t n = below(4); n > 0; --n) match += alphabet[below(alphabet.size())];
          break;
        default:  // a piece of the content, short or long
          if (!content.empty()) {
            const std::size_t from = below(content.size());
            match = content.substr(from, 1 + below(std::min<std::size_t>(content.size() - from, 24)));
          }
          break;
      }
      findings.push_back(finding(rule_names[below(std::size(rule_names))], match));
    }
    SCOPED_TRACE(testing::Message() << "round " << round << ", content \"" << content << "\"");
    const std::string redacted = redact_secrets(content, findings);
    ASSERT_EQ(redacted, redact_by_pieces(content, findings));
    if (literal_form_holds(findings)) {
      ++literal_rounds;
      ASSERT_EQ(redacted, redact_literally(content, findings));
    }
  }
  // Both kinds of input came up often.
  EXPECT_GT(literal_rounds, 1000);
  EXPECT_LT(literal_rounds, 3000);
}

TEST(RedactSecrets, SameAsTheModelWithManyFindings) {
  // Hundreds of distinct keys, each several times in the text, some sharing long prefixes (as
  // credential assignments do), with findings repeated as a diff's lines repeat them.
  std::mt19937 rng(7);
  const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<std::string> keys;
  for (int i = 0; i < 600; ++i) {
    std::string key = i % 3 == 0 ? "password = \"" : "AKIA";
    for (int k = 0; k < 16; ++k) key += chars[rng() % chars.size()];
    if (i % 3 == 0) key += '"';
    keys.push_back(std::move(key));
  }
  std::string content;
  std::vector<model::Finding> findings;
  for (int line = 0; line < 2000; ++line) {
    const std::string& key = keys[rng() % keys.size()];
    content += "+value " + key + " end\n";
    findings.push_back(finding(key[0] == 'p' ? "Generic API Key/Credential" : "AWS Access Key", key));
  }
  findings.push_back(finding("word", "KEY"));
  findings.push_back(finding("tail", "end\n+value"));
  EXPECT_EQ(redact_secrets(content, findings), redact_by_pieces(content, findings));
}

}  // namespace
}  // namespace velkor::security
