#include "src/detection/secret_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "src/detection/pii_patterns.hpp"

namespace velkor::detection {
namespace {

// Key-like fixtures are assembled at run time so that the source holds no literal key.
std::string body(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += "aB3xK9pQ"[i % 8];
  }
  return out;
}
std::string vlk(std::string_view mode, std::size_t n) {
  return "vlk" + std::string("_") + std::string(mode) + "_" + body(n);
}

enum Row { kVelkor, kStripe, kAws, kGithub, kSlack, kPem, kGeneric, kDatabase };

struct Case {
  std::string name;
  Row row;
  std::string text;
  std::optional<std::string> match;  // the first match of the row's own pattern, or none
};

std::vector<Case> cases() {
  const std::string key24 = vlk("live", 24);
  const std::string slack = "https://hooks.slack.com/services/" + std::string("T0AB12CD/") + "B0EF34/xyzXYZ123_abc";
  return {
      // Row 1: body length and boundaries.
      {"row 1 body of 24", kVelkor, "key " + key24 + " end", key24},
      {"row 1 test mode", kVelkor, vlk("test", 30), vlk("test", 30)},
      {"row 1 body of 23", kVelkor, vlk("live", 23), std::nullopt},
      {"row 1 body of 99", kVelkor, vlk("live", 99), vlk("live", 99)},
      {"row 1 body of 100", kVelkor, vlk("live", 100), std::nullopt},
      {"row 1 underscore after", kVelkor, key24 + "_x", std::nullopt},
      {"row 1 hyphen after", kVelkor, key24 + "-x", key24},
      {"row 1 dot after", kVelkor, key24 + ".", key24},
      {"row 1 letter before", kVelkor, "x" + key24, std::nullopt},
      {"row 1 digit before", kVelkor, "1" + key24, std::nullopt},
      {"row 1 underscore before", kVelkor, "_" + key24, std::nullopt},
      {"row 1 quote before", kVelkor, "\"" + key24 + "\"", key24},
      {"row 1 equals before", kVelkor, "K=" + key24, key24},
      {"row 1 slash before", kVelkor, "/" + key24, key24},
      {"row 1 other mode word", kVelkor, vlk("prod", 30), std::nullopt},
      {"row 1 non-ASCII letter before (ASCII word boundary)", kVelkor, "\u4E2D" + key24, key24},
      // Row 2: four prefixes.
      {"row 2 secret live", kStripe, "sk_" + std::string("live_") + body(24), "sk_live_" + body(24)},
      {"row 2 restricted test", kStripe, "rk_" + std::string("test_") + body(30), "rk_test_" + body(30)},
      {"row 2 other code", kStripe, "pk_" + std::string("live_") + body(30), std::nullopt},
      // Row 3: 20 characters, or 19 with the three-character prefix.
      {"row 3 AKIA", kAws, "id AKIA" + std::string("ABCDEFGHIJ234567") + " x", "AKIAABCDEFGHIJ234567"},
      {"row 3 ASIA", kAws, "ASIA" + std::string("ABCDEFGHIJ234567"), "ASIAABCDEFGHIJ234567"},
      {"row 3 ASCA", kAws, "ASCA" + std::string("ABCDEFGHIJ234567"), "ASCAABCDEFGHIJ234567"},
      {"row 3 A3T", kAws, "A3T" + std::string("ABCDEFGHIJ234567"), "A3TABCDEFGHIJ234567"},
      {"row 3 body too long", kAws, "AKIA" + std::string("ABCDEFGHIJ2345678"), std::nullopt},
      {"row 3 lower case body", kAws, "AKIA" + std::string("abcdefghij234567"), std::nullopt},
      // Row 4: type letters o p r u, not s.
      {"row 4 personal token", kGithub, "ghp_" + body(36), "ghp_" + body(36)},
      {"row 4 user token", kGithub, "ghu_" + body(40), "ghu_" + body(40)},
      {"row 4 server token", kGithub, "ghs_" + body(36), std::nullopt},
      {"row 4 body of 35", kGithub, "gho_" + body(35), std::nullopt},
      // Row 5: no word boundary before.
      {"row 5 inside a word", kSlack, "see:x" + slack + " now", slack},
      {"row 5 needs the B part", kSlack, "https://hooks.slack.com/services/T0AB12CD/xyz", std::nullopt},
      // Row 6: opening line of a private-key block.
      {"row 6 RSA", kPem, "-----BEGIN RSA PRIVATE KEY-----\nMII", "-----BEGIN RSA PRIVATE KEY-----"},
      {"row 6 encrypted", kPem, "-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
      {"row 6 PKCS8 has no word", kPem, "-----BEGIN PRIVATE KEY-----", std::nullopt},
      {"row 6 lower case label", kPem, "-----BEGIN rsa PRIVATE KEY-----", std::nullopt},
      {"row 6 line breaks between", kPem, "-----BEGIN A\n\u2003B PRIVATE KEY-----", "-----BEGIN A\n\u2003B PRIVATE KEY-----"},
      {"row 6 tab instead of the first space", kPem, "-----BEGIN\tRSA PRIVATE KEY-----", std::nullopt},
      // Row 7: keyword, separator, quoted value of 16 to 128 characters.
      {"row 7 whole assignment", kGeneric, "my_api_key = \"abcdefgh12345678\";", "api_key = \"abcdefgh12345678\""},
      {"row 7 end of a longer word, mixed case", kGeneric, "DbPassWord:'abcdefgh12345678'", "PassWord:'abcdefgh12345678'"},
      {"row 7 quotes may differ", kGeneric, "token=\"abcdefgh12345678'", "token=\"abcdefgh12345678'"},
      {"row 7 value of 15", kGeneric, "secret=\"abcdefgh1234567\"", std::nullopt},
      {"row 7 value of 128", kGeneric, "secret='" + body(128) + "'", "secret='" + body(128) + "'"},
      {"row 7 value of 129", kGeneric, "secret='" + body(129) + "'", std::nullopt},
      {"row 7 value with a space", kGeneric, "secret='abcdefgh 12345678'", std::nullopt},
      // Row 8: scheme at a word boundary, user:password@host/path.
      {"row 8 plain", kDatabase, "db postgres://u:p@host/db?x=1 next", "postgres://u:p@host/db?x=1"},
      {"row 8 spaces and line breaks inside", kDatabase, "x://us er:pa\nss@ho st/p q", "x://us er:pa\nss@ho st/p"},
      {"row 8 slash later in the text", kDatabase, "a://u:p@host and later /tail more", "a://u:p@host and later /tail"},
      {"row 8 no slash", kDatabase, "a://u:p@host", std::nullopt},
      {"row 8 scheme with a digit", kDatabase, "h2://u:p@h/x", std::nullopt},
      {"row 8 scheme glued to a digit", kDatabase, "1pg://u:p@h/x", std::nullopt},
  };
}

TEST(SecretRules, TableOrderNamesAndDescriptions) {
  const auto& rules = secret_rules();
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"VELKOR Secret Key", "VELKOR API secret key leaked."},
      {"Stripe Secret Key", "Stripe API secret key leaked."},
      {"AWS Access Key", "AWS access key ID leaked."},
      {"GitHub Personal Access Token", "GitHub token leaked."},
      {"Slack Webhook URL", "Slack webhook URL leaked."},
      {"PEM Private Key", "PEM private key header detected."},
      {"Generic API Key/Credential", "Potential hardcoded credential or token detected."},
      {"Database Connection String", "Credentials found in database connection string."},
  };
  ASSERT_EQ(rules.size(), expected.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(rules[i].name, expected[i].first);
    EXPECT_EQ(rules[i].description, expected[i].second);
  }
}

TEST(SecretRules, RowBoundaries) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto match = secret_regexes()[c.row].find(c.text);
    ASSERT_EQ(match.has_value(), c.match.has_value()) << (match ? std::string(*match) : "");
    if (match) {
      EXPECT_EQ(*match, *c.match);
    }
  }
}

TEST(SecretRules, SetAgreesWithTheSinglePatterns) {
  std::vector<std::string> texts;
  for (const Case& c : cases()) {
    texts.push_back(c.text);
  }
  for (const char* text : {"a@example.org", "x_a@example.org", "4111 1111 1111 1111", "4111111111111111_",
                           "\u0663\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661", "1 2"}) {
    texts.emplace_back(text);
  }
  std::vector<int> hits;
  const auto in_set = [&hits](int index) { return std::find(hits.begin(), hits.end(), index) != hits.end(); };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(secret_set().match(text, hits));
    for (std::size_t row = 0; row < kSecretRuleCount; ++row) {
      EXPECT_EQ(in_set(static_cast<int>(row)), secret_regexes()[row].find(text).has_value()) << "row " << row + 1;
    }
    EXPECT_EQ(in_set(kEmailSetIndex), email_regex().find(text).has_value());
    EXPECT_EQ(in_set(kCardSetIndex), card_candidate_regex().find(text).has_value());
  }
}

}  // namespace
}  // namespace velkor::detection
