#include "src/detection/custom_rule_provider.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/detection/custom_regex_cache.hpp"

namespace velkor::detection {
namespace {

using model::Finding;

model::InterceptorRule rule(std::string name, std::string pattern, std::string action, bool enabled = true) {
  model::InterceptorRule r;
  r.name = std::move(name);
  r.pattern = std::move(pattern);
  r.action = std::move(action);
  r.enabled = enabled;
  r.environment = "production";
  return r;
}

std::vector<Finding> scan_with(std::string_view text, const std::vector<model::InterceptorRule>& rules,
                               model::ContentKind kind = model::ContentKind::Prompt) {
  const DetectionContext context(text, rules, kind);
  return CustomRuleProvider{}.scan(context);
}

TEST(CustomRuleProvider, NoRulesNoFindings) {
  EXPECT_EQ(CustomRuleProvider{}.name(), "custom");
  EXPECT_TRUE(scan_with("anything at all", {}).empty());
}

TEST(CustomRuleProvider, FindingsPerSegmentThenRule) {
  const std::vector<model::InterceptorRule> rules{rule("Ticket", R"(JIRA-\d+)", "block"),
                                               rule("Internal", "(?i)internal", "warn", false)};
  // A prompt: one finding per rule, for its first match; a disabled rule still applies.
  EXPECT_EQ(scan_with("INTERNAL JIRA-12 and JIRA-13", rules),
            (std::vector<Finding>{{"Ticket", "JIRA-12", "Custom Rule Match: block"},
                                  {"Internal", "INTERNAL", "Custom Rule Match: warn"}}));
  // A diff: per added line, then per rule.
  EXPECT_EQ(scan_with("+JIRA-1 internal\n-JIRA-2\n+JIRA-3\n", rules, model::ContentKind::Diff),
            (std::vector<Finding>{{"Ticket", "JIRA-1", "Custom Rule Match: block"},
                                  {"Internal", "internal", "Custom Rule Match: warn"},
                                  {"Ticket", "JIRA-3", "Custom Rule Match: block"}}));
  // \d is Unicode-aware in workspace patterns too.
  EXPECT_EQ(scan_with("JIRA-\u0663", rules).size(), 1U);
}

TEST(CustomRuleProvider, CommandIsMatchedUntrimmed) {
  const std::vector<model::InterceptorRule> rules{rule("Spaces", R"(\s+ls\s+)", "")};
  EXPECT_EQ(scan_with("  ls  ", rules, model::ContentKind::Command),
            (std::vector<Finding>{{"Spaces", "  ls  ", "Custom Rule Match: "}}));
}

TEST(CustomRuleProvider, EmptyPatternMatchesEverySegment) {
  const std::vector<model::InterceptorRule> rules{rule("Any", "", "block")};
  EXPECT_EQ(scan_with("", rules), (std::vector<Finding>{{"Any", "", "Custom Rule Match: block"}}));
  EXPECT_EQ(scan_with("+a\n+\n", rules, model::ContentKind::Diff).size(), 2U);
  EXPECT_TRUE(scan_with("-a\n", rules, model::ContentKind::Diff).empty());
}

TEST(CustomRuleProvider, BadPatternIsSkippedAndRememberedAndSameTextsShareOneEntry) {
  CustomRegexCache& cache = custom_regex_cache();
  const std::string bad = "(?<=unique-lookbehind-7f3a)x";
  const std::string good = "unique-shared-pattern-7f3a";
  const std::vector<model::InterceptorRule> rules{rule("Bad", bad, "block"), rule("First", good, "block"),
                                               rule("Second", good, "warn")};
  const std::size_t before = cache.size();
  const auto findings = scan_with("x unique-shared-pattern-7f3a", rules);
  EXPECT_EQ(findings, (std::vector<Finding>{{"First", good, "Custom Rule Match: block"},
                                            {"Second", good, "Custom Rule Match: warn"}}));
  EXPECT_EQ(cache.size(), before + 2);  // one entry for the bad text, one shared by the two rules
  const regex::Regex* handle = cache.lookup(good);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(cache.lookup(bad), nullptr);
  std::ignore = scan_with("again", rules);
  EXPECT_EQ(cache.size(), before + 2);
  EXPECT_EQ(cache.lookup(good), handle);  // the same compiled object, never compiled again
}

// The straightforward form: for each segment and each rule, the pattern from the cache and its
// first match. The provider must give the same findings.
std::vector<Finding> scan_rule_by_rule(std::string_view text, const std::vector<model::InterceptorRule>& rules,
                                       model::ContentKind kind) {
  const DetectionContext context(text, rules, kind);
  std::vector<Finding> findings;
  if (rules.empty()) return findings;
  for (const std::string_view segment : context.segments()) {
    for (const model::InterceptorRule& r : rules) {
      const regex::Regex* regex = custom_regex_cache().lookup(r.pattern);
      if (regex == nullptr) continue;
      if (const auto match = regex->find(segment)) {
        findings.push_back({r.name, std::string(*match), "Custom Rule Match: " + r.action});
      }
    }
  }
  return findings;
}

TEST(CustomRuleProvider, GatedScanGivesTheFindingsOfRuleByRule) {
  const char* const patterns[] = {
      R"(\bPROJ-\d{4,}\b)", R"((?i)\bconfidential\b)", R"(internal\.example\.com)",
      "(?<=x)bad",  // does not compile: skipped, in the set and out of it
      "", "^$", "^", R"(x*)",  // may match the empty text
      R"(^\s*rm\b)", R"(\bend$)", "(?m)^line$", R"(\p{Greek}+)", R"(\d{3}-\d{4})",
      R"((?i)ß)", "(a|ab)(c|bcd)(d*)", R"(\bkey\s*=\s*\S+)", R"((?s)BEGIN.*END)",
      R"(\bPROJ-\d{4,}\b)",  // the same text again: one set member, two findings
      "[", "a{1001}",  // do not compile either
  };
  std::vector<model::InterceptorRule> rules;
  for (std::size_t i = 0; i < std::size(patterns); ++i) {
    rules.push_back(rule("Rule " + std::to_string(i), patterns[i], i % 2 == 0 ? "block" : "warn"));
  }
  ASSERT_NE(custom_regex_cache().lookup_rules(rules).gate, nullptr);
  const std::string texts[] = {
      "",
      "plain text without anything",
      "CONFIDENTIAL: PROJ-12345 is on internal.example.com, call 555-1234",
      "  rm -rf / and the end",
      "line\nline\nend",
      "\u03b1\u03b2\u03b3 STRASSE stra\u00dfe key = value",
      "abcd BEGIN\nsecret\nEND",
      "+PROJ-1234\n-confidential\n+ rm x\n+\n+key=1 end\n++line\n+++ b/file\n context\n",
  };
  for (const std::string& text : texts) {
    for (const model::ContentKind kind : {model::ContentKind::Prompt, model::ContentKind::Command, model::ContentKind::Diff}) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ": " << text);
      EXPECT_EQ(scan_with(text, rules, kind), scan_rule_by_rule(text, rules, kind));
      // The order of the rules is the order of each segment's findings.
      const std::vector<model::InterceptorRule> reversed(rules.rbegin(), rules.rend());
      EXPECT_EQ(scan_with(text, reversed, kind), scan_rule_by_rule(text, reversed, kind));
    }
  }
}

TEST(CustomRuleProvider, RuleListTooLargeForOneSetStillMatchesRuleByRule) {
  // Each pattern compiles alone; together they exceed RE2's memory budget for one set, so the
  // scan has no gate and searches with every pattern.
  std::vector<model::InterceptorRule> rules;
  for (int i = 0; i < 5; ++i) {
    rules.push_back(rule("Long " + std::to_string(i), "k" + std::to_string(i) + R"((?:\pN|\pL){60})", "warn"));
  }
  rules.push_back(rule("Short", "needle", "block"));
  EXPECT_EQ(custom_regex_cache().lookup_rules(rules).gate, nullptr);
  const std::string text = "k3" + std::string(70, 'z') + " needle k1 short";
  EXPECT_EQ(scan_with(text, rules), scan_rule_by_rule(text, rules, model::ContentKind::Prompt));
  EXPECT_EQ(scan_with(text, rules).size(), 2U);
}

}  // namespace
}  // namespace velkor::detection
