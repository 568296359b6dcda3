#include "src/detection/custom_rule_provider.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/detection/custom_regex_cache.hpp"

namespace velkor::detection {
namespace {

using security::Finding;

db::InterceptorRule rule(std::string name, std::string pattern, std::string action, bool enabled = true) {
  db::InterceptorRule r;
  r.name = std::move(name);
  r.pattern = std::move(pattern);
  r.action = std::move(action);
  r.enabled = enabled;
  r.environment = "production";
  return r;
}

std::vector<Finding> scan_with(std::string_view text, const std::vector<db::InterceptorRule>& rules,
                               ContentKind kind = ContentKind::Prompt) {
  const DetectionContext context(text, rules, kind);
  return CustomRuleProvider{}.scan(context);
}

TEST(CustomRuleProvider, NoRulesNoFindings) {
  EXPECT_EQ(CustomRuleProvider{}.name(), "custom");
  EXPECT_TRUE(scan_with("anything at all", {}).empty());
}

TEST(CustomRuleProvider, FindingsPerSegmentThenRule) {
  const std::vector<db::InterceptorRule> rules{rule("Ticket", R"(JIRA-\d+)", "block"),
                                               rule("Internal", "(?i)internal", "warn", false)};
  // A prompt: one finding per rule, for its first match; a disabled rule still applies.
  EXPECT_EQ(scan_with("INTERNAL JIRA-12 and JIRA-13", rules),
            (std::vector<Finding>{{"Ticket", "JIRA-12", "Custom Rule Match: block"},
                                  {"Internal", "INTERNAL", "Custom Rule Match: warn"}}));
  // A diff: per added line, then per rule.
  EXPECT_EQ(scan_with("+JIRA-1 internal\n-JIRA-2\n+JIRA-3\n", rules, ContentKind::Diff),
            (std::vector<Finding>{{"Ticket", "JIRA-1", "Custom Rule Match: block"},
                                  {"Internal", "internal", "Custom Rule Match: warn"},
                                  {"Ticket", "JIRA-3", "Custom Rule Match: block"}}));
  // \d is Unicode-aware in workspace patterns too.
  EXPECT_EQ(scan_with("JIRA-\u0663", rules).size(), 1U);
}

TEST(CustomRuleProvider, CommandIsMatchedUntrimmed) {
  const std::vector<db::InterceptorRule> rules{rule("Spaces", R"(\s+ls\s+)", "")};
  EXPECT_EQ(scan_with("  ls  ", rules, ContentKind::Command),
            (std::vector<Finding>{{"Spaces", "  ls  ", "Custom Rule Match: "}}));
}

TEST(CustomRuleProvider, EmptyPatternMatchesEverySegment) {
  const std::vector<db::InterceptorRule> rules{rule("Any", "", "block")};
  EXPECT_EQ(scan_with("", rules), (std::vector<Finding>{{"Any", "", "Custom Rule Match: block"}}));
  EXPECT_EQ(scan_with("+a\n+\n", rules, ContentKind::Diff).size(), 2U);
  EXPECT_TRUE(scan_with("-a\n", rules, ContentKind::Diff).empty());
}

TEST(CustomRuleProvider, BadPatternIsSkippedAndRememberedAndSameTextsShareOneEntry) {
  CustomRegexCache& cache = custom_regex_cache();
  const std::string bad = "(?<=unique-lookbehind-7f3a)x";
  const std::string good = "unique-shared-pattern-7f3a";
  const std::vector<db::InterceptorRule> rules{rule("Bad", bad, "block"), rule("First", good, "block"),
                                               rule("Second", good, "warn")};
  const std::size_t before = cache.size();
  const auto findings = scan_with("x unique-shared-pattern-7f3a", rules);
  EXPECT_EQ(findings, (std::vector<Finding>{{"First", good, "Custom Rule Match: block"},
                                            {"Second", good, "Custom Rule Match: warn"}}));
  EXPECT_EQ(cache.size(), before + 2);  // one entry for the bad text, one shared by the two rules
  const platform::Regex* handle = cache.lookup(good);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(cache.lookup(bad), nullptr);
  std::ignore = scan_with("again", rules);
  EXPECT_EQ(cache.size(), before + 2);
  EXPECT_EQ(cache.lookup(good), handle);  // the same compiled object, never compiled again
}

}  // namespace
}  // namespace velkor::detection
