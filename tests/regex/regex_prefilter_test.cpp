#include "src/regex/regex_prefilter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/regex/regex.hpp"

namespace velkor::regex {
namespace {

RegexPrefilter must_compile(std::span<const std::string_view> patterns) {
  auto prefilter = RegexPrefilter::compile(patterns);
  EXPECT_TRUE(prefilter.has_value());
  return std::move(*prefilter);
}

// Patterns with literals of every kind the prefilter meets: plain, in small classes, around big
// classes, case-insensitive, non-ASCII, and too short to be an atom.
constexpr std::string_view kPatterns[] = {
    R"(\bvlk_(?:live|test)_[a-zA-Z0-9]{24,99}\b)",
    R"(\b(?:AKIA|ASCA|A3T|ASIA)[A-Z0-9]{16}\b)",
    R"(\bgh[opru]_([a-zA-Z0-9]{36,255})\b)",
    R"(https://hooks\.slack\.com/services/T[a-zA-Z0-9_]+/B[a-zA-Z0-9_]+/[a-zA-Z0-9_]+)",
    R"(-----BEGIN [A-Z\s]+ PRIVATE KEY-----)",
    R"((?i)(?:key|secret|token)\s*[:=]\s*["']([a-zA-Z0-9]{16,128})["'])",
    R"((?i)\bskip\b)",
    R"(Größe\d+)",
    R"(\b(?:\d[ -]?){13,19}\b)",
    R"(x\d+)",
};

// Every pattern that matches a text must be reported possible for it (the one thing the prefilter
// promises); texts put literals across the 16-byte blocks of the search, in other cases, and as
// characters that only case folding turns into them.
TEST(RegexPrefilter, NeverRulesOutAPatternThatMatches) {
  const RegexPrefilter prefilter = must_compile(kPatterns);
  std::vector<Regex> regexes;
  for (const std::string_view pattern : kPatterns) regexes.push_back(std::move(*Regex::compile(pattern)));

  const std::string fragments[] = {
      "vlk_live_Q8m2Rt5Wx9Kp3Ls7Vb1Nz6Hd",
      "VLK_LIVE_Q8m2Rt5Wx9Kp3Ls7Vb1Nz6Hd",
      "AKIAQ7XW4MZ2LP9RT3VB",
      "A3TQ7XW4MZ2LP9RT3VBX",
      "ghu_Q8m2Rt5Wx9Kp3Ls7Vb1Nz6HdQ8m2Rt5Wx9Kp",
      "https://hooks.slack.com/services/T0123/B0456/abc",
      "-----BEGIN RSA\u2003PRIVATE KEY-----",
      "token = 'abcdefghij0123456789'",
      "\u212Aey: \"abcdefghij0123456789\"",  // Kelvin sign: (?i)k matches it
      "\u017Fecret=\"abcdefghij0123456789\"",  // long s: (?i)s matches it
      "S\u212AIP",
      "GRÖSSE1 Größe2",
      "4111 1111 1111 1111",
      "x12",
      "nothing here at all",
      "\u00e9\u00e8 Прокси проверяет",
  };
  int checked = 0;
  for (std::size_t pad = 0; pad < 18; ++pad) {
    for (std::size_t a = 0; a < std::size(fragments); ++a) {
      for (const std::size_t b : {a, (a + 5) % std::size(fragments)}) {
        const std::string text = std::string(pad, '.') + fragments[a] + " " + fragments[b];
        const std::uint64_t possible = prefilter.possible(text);
        for (std::size_t i = 0; i < regexes.size(); ++i) {
          if (regexes[i].find(text)) {
            ++checked;
            EXPECT_NE(possible >> i & 1U, 0U) << "pattern " << i << " on " << text;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 500);  // the table does exercise matches
}

TEST(RegexPrefilter, RulesOutPatternsWhoseLiteralsAreMissing) {
  const RegexPrefilter prefilter = must_compile(kPatterns);
  // Without usable atoms: the non-ASCII literal, the card digits, "x".
  const std::uint64_t always = (1U << 7) | (1U << 8) | (1U << 9);
  EXPECT_EQ(prefilter.always(), always);
  struct Case {
    std::string text;
    std::uint64_t possible;
  };
  const Case cases[] = {
      {"", always},
      {"Der Proxy prüft jede Anfrage, bevor sie die Maschine verlässt.", always},
      {"an akia and a vlk_test_ prefix", always | (1U << 0) | (1U << 1)},
      {"-----begin ... private key-----", always | (1U << 4) | (1U << 5)},  // "key" too
      {"-----BEGIN only", always},  // both literals are needed
      {"ask", always},
      {"Skip it", always | (1U << 6)},
      {"SECRET", always | (1U << 5)},
      {"\u0130", ~std::uint64_t{0} >> (64 - std::size(kPatterns))},  // lowercases to 'i'
      {"\u212A", ~std::uint64_t{0} >> (64 - std::size(kPatterns))},  // lowercases to 'k'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(prefilter.possible(c.text), c.possible);
  }
}

// One search for many pieces of a text gives what one search per piece gives, also for literals
// that run across the end of a piece.
TEST(RegexPrefilter, PossibleEachPieceAsOnItsOwn) {
  const RegexPrefilter prefilter = must_compile(kPatterns);
  const std::string_view lines[] = {"plain", "AKIA", "KIA1", "vlk_te", "st_x", "token", "-----BEGIN ",
                                    "x PRIVATE KEY-----", "\u212A", "https://hooks.slack.com/services/T1",
                                    "", "Größe", "secret"};
  std::uint32_t seed = 1;
  for (int round = 0; round < 50; ++round) {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (int k = 0; k < 1 + round * 3; ++k) {
      seed = seed * 1103515245U + 12345U;
      const std::string_view line = lines[(seed >> 16) % std::size(lines)];
      text += (seed >> 8) % 3 == 0 ? "+" : " ";
      ranges.emplace_back(text.size(), line.size());
      text += line;
      text += "\n";
    }
    std::vector<std::string_view> pieces;
    for (const auto& [at, size] : ranges) pieces.push_back(std::string_view(text).substr(at, size));
    std::vector<std::uint64_t> each(pieces.size());
    prefilter.possible_each(text, pieces, each);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      ASSERT_EQ(each[i], prefilter.possible(pieces[i])) << round << " piece " << i << ": " << pieces[i];
    }
  }
}

TEST(RegexPrefilter, Errors) {
  std::vector<std::string_view> many(RegexPrefilter::kMaxPatterns + 1, "abc");
  EXPECT_FALSE(RegexPrefilter::compile(many).has_value());
  const std::string_view bad[] = {"abc", "(?=x)"};
  const auto result = RegexPrefilter::compile(bad);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message.rfind("pattern 1: ", 0), 0U) << result.error().message;
  EXPECT_EQ(must_compile({}).possible("anything"), 0U);
}

}  // namespace
}  // namespace velkor::regex
