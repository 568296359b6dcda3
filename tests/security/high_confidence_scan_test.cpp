#include "src/security/high_confidence_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/detection/context.hpp"
#include "src/detection/scan.hpp"
#include "src/canon/hardened_limits.hpp"

namespace velkor::security {
namespace {

// What the canonical pass must accept from a form: every provider's findings for the text as a
// Prompt without rules, filtered to the high-confidence names.
std::vector<model::Finding> filtered_registry_scan(std::string_view text) {
  const detection::DetectionContext context(text, {}, model::ContentKind::Prompt);
  std::vector<model::Finding> out;
  for (const auto* provider : detection::registry()) {
    for (auto& f : provider->scan(context)) {
      if (std::find(canon::HIGH_CONFIDENCE_RULES.begin(), canon::HIGH_CONFIDENCE_RULES.end(), f.rule_name) !=
          canon::HIGH_CONFIDENCE_RULES.end()) {
        out.push_back(std::move(f));
      }
    }
  }
  return out;
}

TEST(HighConfidenceFindings, SameAsTheFilteredProviderScan) {
  const std::string velkor = "vlk_live_Q8m2Rt5Wx9Kp3Ls7Vb1Nz6Hd";
  const std::string stripe = std::string("sk_") + "live_" + "Q8m2Rt5Wx9Kp3Ls7Vb1Nz6Hd";
  const std::string aws = "AKIAQ7XW4MZ2LP9RT3VB";
  const std::string github = "ghp_" + std::string("Q8m2Rt5Wx9Kp3Ls7Vb1Nz6HdQ8m2Rt5Wx9Kp");
  const std::string slack =
      "https://hooks.slack.com/services/T0123ABCD/B0456EFGH/abcdefghijklmnopqrstuvwx";
  const std::string pem = "-----BEGIN RSA PRIVATE KEY-----";
  const std::string texts[] = {
      "",
      "nothing to see here",
      velkor,
      // All six, in reverse table order, with other findings around them.
      pem + "\n" + slack + " " + github + " alice@example.com " + aws + " 4111 1111 1111 1111 " +
          stripe + " password = \"abcdefghij0123456789\" postgres://u:p@h/db " + velkor +
          " Zx8Qp3Lm7Vt2Rk9Wn4Hs6Jd1Fb5Gc0Ay",
      // Two keys of one rule: the first.
      aws + " AKIAZZ3XW4MZ2LP9RT3V",
      "token: 9fKx3QpL7vR2mZ8wT5jH1cN6bY4dG0sA and bob@example.org",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(high_confidence_findings(text), filtered_registry_scan(text));
  }
  EXPECT_EQ(high_confidence_findings(texts[3]).size(), 6U);

  // Keys at every offset of the literal search's 16-byte blocks, and their literals in other cases
  // (found by the prefilter, matched by no pattern).
  for (std::size_t pad = 0; pad < 18; ++pad) {
    for (const std::string& key : {velkor, aws, github, slack, pem, std::string("akiaQ7XW4MZ2LP9RT3VB"),
                                   std::string("VLK_LIVE_Q8m2Rt5Wx9Kp3Ls7Vb1Nz6Hd")}) {
      const std::string text = std::string(pad, ' ') + key + std::string(pad % 5, 'x');
      SCOPED_TRACE(text);
      EXPECT_EQ(high_confidence_findings(text), filtered_registry_scan(text));
    }
  }
}

TEST(HighConfidenceFindings, OnlyWantedRules) {
  const std::string text = "AKIAQ7XW4MZ2LP9RT3VB vlk_live_Q8m2Rt5Wx9Kp3Ls7Vb1Nz6Hd -----BEGIN EC PRIVATE KEY-----";
  const auto all = high_confidence_findings(text);
  ASSERT_EQ(all.size(), 3U);  // VELKOR, AWS, PEM in table order
  struct Case {
    HighConfidenceMask wanted;
    std::vector<model::Finding> expected;
  };
  const Case cases[] = {
      {HighConfidenceMask("111111"), all},
      {HighConfidenceMask("111011"), {all[0], all[2]}},  // not AWS (bit 2): the set picks two
      {HighConfidenceMask("000100"), {all[1]}},          // AWS alone: its own pattern
      {HighConfidenceMask("000010"), {}},                // Stripe: no literal, nothing runs
      {HighConfidenceMask(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted.to_string());
    EXPECT_EQ(high_confidence_findings(text, c.wanted), c.expected);
  }
}

}  // namespace
}  // namespace velkor::security
