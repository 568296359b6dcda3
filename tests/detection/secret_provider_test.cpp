#include "src/detection/secret_provider.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/detection/entropy.hpp"

namespace velkor::detection {
namespace {

using model::Finding;

const std::string kEntropyName = "High-Entropy Secret";
const std::string kEntropyDescription = "High-entropy string likely to be a secret or credential.";

// `n` characters stepping through the 62 ASCII letters and digits: up to 62 distinct ones, digits
// and letters mixed. Fixtures are built at run time so the source holds no literal key.
std::string varied(std::size_t n, std::size_t offset = 0) {
  static const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += alphabet[(i * 7 + offset) % alphabet.size()];
  }
  return out;
}

std::vector<Finding> scan_text(std::string_view text, model::ContentKind kind = model::ContentKind::Prompt) {
  const DetectionContext context(text, {}, kind);
  return SecretProvider{}.scan(context);
}

Finding entropy_finding(std::string text) { return {kEntropyName, std::move(text), kEntropyDescription}; }

std::string velkor_key() { return "vlk_" + std::string("live_") + varied(30); }

TEST(SecretProvider, NameAndCommandKind) {
  EXPECT_EQ(SecretProvider{}.name(), "secret");
  EXPECT_TRUE(scan_text("key " + velkor_key() + " " + varied(40), model::ContentKind::Command).empty());
}

TEST(SecretProvider, DiffDescriptionsCarryThePrefix) {
  const std::string key = velkor_key();
  const std::vector<Finding> diff = scan_text("+++ b/f\n+" + key + "\n", model::ContentKind::Diff);
  ASSERT_EQ(diff.size(), 1U);
  EXPECT_EQ(diff[0], (Finding{"VELKOR Secret Key", key, "Added code contains secret: VELKOR API secret key leaked."}));
  const std::vector<Finding> prompt = scan_text(key);
  ASSERT_EQ(prompt.size(), 1U);
  EXPECT_EQ(prompt[0].description, "VELKOR API secret key leaked.");
}

TEST(SecretProvider, OneRuleFindingPerSegment) {
  const std::string key = velkor_key();
  EXPECT_EQ(scan_text(key + " and again " + key).size(), 1U);
  EXPECT_EQ(scan_text("+" + key + "\n+" + key + "\n", model::ContentKind::Diff).size(), 2U);
}

TEST(SecretProvider, RuleFindingsInTableOrderThenEntropyWithoutTheKeyAgain) {
  const std::string key = velkor_key();
  const std::string line = "api_key = \"" + key + "\"";
  const std::vector<Finding> findings = scan_text(line);
  ASSERT_EQ(findings.size(), 2U);
  EXPECT_EQ(findings[0].rule_name, "VELKOR Secret Key");
  EXPECT_EQ(findings[0].match_text, key);
  EXPECT_EQ(findings[1].rule_name, "Generic API Key/Credential");
  EXPECT_EQ(findings[1].match_text, line);
}

TEST(SecretProvider, EntropyTokenBounds) {
  struct Case {
    std::string name;
    std::string token;
    bool reported;
  };
  std::string twice19 = varied(19) + varied(1);          // 20 characters, 19 distinct
  std::string twice18 = varied(18) + varied(2);          // 20 characters, 18 distinct
  const Case cases[] = {
      {"19 bytes", varied(19), false},
      {"20 bytes, 20 distinct", varied(20), true},
      {"20 bytes, 19 distinct", twice19, true},
      {"20 bytes, 18 distinct", twice18, false},
      {"200 bytes", varied(200), true},
      {"201 bytes", varied(201), false},
      {"hex only", "0123456789abcdef0123456789abcdef", false},
      {"upper hex with hyphens", "0123ABCD-4567-89EF-ABCD-0123456789EF", false},
      {"fewer than two digits", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1", false},
      {"no letter", "0123456789+-./=_0123456789", false},
      {"a colon inside", "https://" + varied(30), false},
      {"a colon after", varied(30) + ":", false},
      {"a full stop after", varied(30) + ".", true},
      {"a non-ASCII character", varied(30) + "\u00E9", false},
      {"exempt path", "src/Main/Java/Com/Big/Query/Tools/Fix/v2024.java", false},
      {"not exempt: letter, digit, letter", "src/Main/Java/Com/Big/Query/Tools/Fix/v2x4.java", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Finding> findings = scan_text("x " + c.token + "\tz");
    if (c.reported) {
      ASSERT_EQ(findings.size(), 1U);
      EXPECT_EQ(findings[0], entropy_finding(c.token));
    } else {
      EXPECT_TRUE(findings.empty()) << findings[0].match_text;
    }
  }
  // The exempt path is high-entropy: only the exemption keeps it out.
  EXPECT_GE(entropy::shannon_entropy("src/Main/Java/Com/Big/Query/Tools/Fix/v2024.java"), entropy::ENTROPY_THRESHOLD);
}

TEST(SecretProvider, TokensSplitAtWhiteSpaceAndSevenCharacters) {
  const std::string a = varied(25, 1);
  const std::string b = varied(25, 2);
  // "=" does not split: the name's letters are part of the token and of its finding.
  const std::string assignment = "password=" + a;
  EXPECT_EQ(scan_text(assignment), std::vector<Finding>{entropy_finding(assignment)});
  for (const std::string sep : {" ", "\"", "'", "(", ")", ",", ";", "`", "\u00A0", "\u3000", "\u2028", "\u0085"}) {
    SCOPED_TRACE(sep);
    EXPECT_EQ(scan_text(a + sep + b), (std::vector<Finding>{entropy_finding(a), entropy_finding(b)}));
  }
  // U+200B is no White_Space character: one token of 53 bytes.
  EXPECT_EQ(scan_text(a + "\u200B" + b).size(), 0U);
}

TEST(SecretProvider, OverlapWithEarlierFindings) {
  const std::string t = varied(30, 3);
  // The same token twice: one finding.
  EXPECT_EQ(scan_text(t + " " + t).size(), 1U);
  // A later token that contains an earlier finding, or is contained in it: none.
  EXPECT_EQ(scan_text(t + " x" + t + "y").size(), 1U);
  EXPECT_EQ(scan_text("x" + t + "y " + t).size(), 1U);
  // A rule finding on a later added line does not remove an entropy finding of an earlier line...
  const std::string key = velkor_key();
  const std::string body = key.substr(9);
  const std::vector<Finding> diff = scan_text("+" + body + "\n+" + key + "\n", model::ContentKind::Diff);
  ASSERT_EQ(diff.size(), 2U);
  EXPECT_EQ(diff[0], entropy_finding(body));
  EXPECT_EQ(diff[1].rule_name, "VELKOR Secret Key");
  // ...while a rule finding of an earlier line keeps an entropy token of a later one out, and the
  // entropy description never takes the diff prefix.
  const std::vector<Finding> later = scan_text("+" + key + "\n+" + body + "\n+" + t + "\n", model::ContentKind::Diff);
  ASSERT_EQ(later.size(), 2U);
  EXPECT_EQ(later[0].rule_name, "VELKOR Secret Key");
  EXPECT_EQ(later[1], entropy_finding(t));
}

}  // namespace
}  // namespace velkor::detection
