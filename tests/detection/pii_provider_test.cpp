/*
 * Checks the personal-data provider, which reports e-mail addresses and payment card numbers that
 * pass the Luhn check. Each scan runs with no workspace rules. Each prompt segment and each added
 * diff line reports at most its first e-mail, then every card candidate. Command content reports
 * nothing.
 */
#include "src/detection/pii_provider.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkor::detection {
namespace {

using model::Finding;

// No workspace rules: the provider never reads them.
std::vector<Finding> scan_text(std::string_view text, model::ContentKind kind = model::ContentKind::Prompt) {
  const DetectionContext context(text, {}, kind);
  return PiiProvider{}.scan(context);
}

// The match texts of the card findings of a prompt.
std::vector<std::string> cards(std::string_view text) {
  // Any finding that is not a card, such as an e-mail, fails the expectations inside this loop.
  std::vector<std::string> out;
  for (const Finding& f : scan_text(text)) {
    EXPECT_EQ(f.rule_name, "PII (Credit Card)");
    EXPECT_EQ(f.description, "Luhn-valid payment card number detected.");
    out.push_back(f.match_text);
  }
  return out;
}

TEST(PiiProvider, FirstEmailPerSegment) {
  EXPECT_EQ(PiiProvider{}.name(), "pii");
  // Only the first of the two addresses in the one prompt segment is reported.
  EXPECT_EQ(scan_text("mail a.b+c@example.co.uk or z@example.org"),
            (std::vector<Finding>{{"PII (Email)", "a.b+c@example.co.uk",
                                   "Potential personally identifiable information (email address)."}}));
  const auto diff = scan_text("+x a@example.org\n+b@example.net y\n", model::ContentKind::Diff);
  ASSERT_EQ(diff.size(), 2U);
  EXPECT_EQ(diff[0].match_text, "a@example.org");
  EXPECT_EQ(diff[1].match_text, "b@example.net");
  // A command yields nothing, even with an address and a valid card in it.
  EXPECT_TRUE(scan_text("a@example.org 4111 1111 1111 1111", model::ContentKind::Command).empty());
  EXPECT_TRUE(scan_text("not an address: a@b.c or @example.org").empty());
}

TEST(PiiProvider, CardCandidatesAndLuhn) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
  };
  // A candidate runs 13 to 19 ASCII digits, with single spaces or hyphens between them. Its match
  // text keeps one trailing separator when a letter follows it. For example, "4111111111111111 3"
  // has 17 digits whose Luhn sum is 16 + 7 + 4 + 3 = 30, so it is reported. With a final 9 the sum
  // is 36 and the candidate is dropped.
  const Case cases[] = {
      {"spaces", "card 4111 1111 1111 1111.", {"4111 1111 1111 1111"}},
      {"inner separators anywhere", "4222222 222222", {"4222222 222222"}},
      {"hyphens", "4111-1111-1111-1111", {"4111-1111-1111-1111"}},
      {"plain 16 digits", "4111111111111111", {"4111111111111111"}},
      {"13 digits", "4222222222222", {"4222222222222"}},
      {"Luhn failure", "4111 1111 1111 1112", {}},
      {"separator then letter", "x 4111111111111111 y", {"4111111111111111 "}},
      {"hyphen then underscore", "4111111111111111-_", {"4111111111111111-"}},
      {"then punctuation", "4111111111111111.", {"4111111111111111"}},
      {"then two spaces", "4111111111111111  y", {"4111111111111111"}},
      {"more digits within 19, valid as a whole", "4111111111111111 3", {"4111111111111111 3"}},
      {"more digits within 19, invalid as a whole", "4111111111111111 9", {}},
      {"separator and more digits beyond 19", "4111111111111111 4242", {"4111111111111111 "}},
      {"20 digits", "41111111111111111111", {}},
      {"glued to a letter", "x4111111111111111", {}},
      {"glued to an underscore", "4111111111111111_", {}},
      {"two separators", "411111 -1111111111", {}},
      {"two separators, each side tried", "4111111111111111 - 5555555555554444", {"4111111111111111", "5555555555554444"}},
      {"other script digits", "\u0664\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661", {}},
      {"two cards", "4111111111111111 and 5555 5555 5555 4444", {"4111111111111111 ", "5555 5555 5555 4444"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cards(c.text), c.expected);
  }
}

TEST(PiiProvider, EmailBeforeCardsWithinASegment) {
  // The card comes first in the text, yet the e-mail finding is listed first.
  const auto findings = scan_text("4111111111111111 then a@example.org");
  ASSERT_EQ(findings.size(), 2U);
  EXPECT_EQ(findings[0].rule_name, "PII (Email)");
  EXPECT_EQ(findings[1].rule_name, "PII (Credit Card)");
}

TEST(PiiProvider, LuhnCountsOnlyAsciiDigits) {
  // Luhn with every second digit from the right doubled: 8 + 7 × 2 + 8 × 1 = 30. The final 2 in
  // the next line makes it 31.
  EXPECT_TRUE(is_luhn_card_number("4111 1111 1111 1111"));
  EXPECT_FALSE(is_luhn_card_number("4111 1111 1111 1112"));
  EXPECT_FALSE(is_luhn_card_number("0000 0000 0000"));           // 12 digits
  EXPECT_TRUE(is_luhn_card_number("0000 0000 0000 0"));          // 13 zeros
  EXPECT_FALSE(is_luhn_card_number("00000000000000000000"));     // 20 digits
  EXPECT_TRUE(is_luhn_card_number("\u0661" "4111111111111111"));  // the other digit is skipped
}

}  // namespace
}  // namespace velkor::detection
