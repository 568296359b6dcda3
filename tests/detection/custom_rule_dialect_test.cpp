// Workspace rules written in the pattern dialect, through the whole engine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/detection/custom_regex_cache.hpp"
#include "src/detection/scan.hpp"
#include "src/text/utf8.hpp"

namespace velkor::detection {
namespace {

model::InterceptorRule rule(std::string name, std::string pattern) {
  model::InterceptorRule r;
  r.name = std::move(name);
  r.pattern = std::move(pattern);
  r.action = "block";
  return r;
}

// A rule that could end a match inside a character does not compile, so no finding ever carries a
// piece of a character; the other rules of the scan still report.
TEST(CustomRuleDialect, AnyByteRuleNeverYieldsInvalidUtf8) {
  const std::vector<model::InterceptorRule> rules{
      rule("Any byte", R"(\C)"), rule("Byte run", R"(é\C)"), rule("Escaped", R"(\\C)"),
      rule("Accent", "é+")};
  const struct {
    model::ContentKind kind;
    std::string text;
  } inputs[] = {
      {model::ContentKind::Diff, "+\u00E9\n"},
      {model::ContentKind::Prompt, "caf\u00E9\u00E9 \\C"},
      {model::ContentKind::Command, "echo \u00E9"},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.text);
    const std::vector<model::Finding> findings = scan(input.kind, input.text, rules);
    ASSERT_FALSE(findings.empty());
    for (const model::Finding& f : findings) {
      EXPECT_TRUE(text::utf8::is_valid(f.match_text)) << f.rule_name;
      EXPECT_NE(f.rule_name, "Any byte");
      EXPECT_NE(f.rule_name, "Byte run");
    }
  }
  // The escaped backslash is a literal "\C", which does compile.
  const auto prompt = scan(model::ContentKind::Prompt, "a \\C b", rules);
  ASSERT_EQ(prompt.size(), 1U);
  EXPECT_EQ(prompt[0].rule_name, "Escaped");
  EXPECT_EQ(prompt[0].match_text, "\\C");
  EXPECT_EQ(custom_regex_cache().lookup(R"(\C)"), nullptr);
}

// A class set operation means what it says in a workspace rule, never its characters.
TEST(CustomRuleDialect, ClassOperationsAndVerboseRules) {
  const std::vector<model::InterceptorRule> rules{rule("Consonants", "^[a-z&&[^aeiou]]+$"),
                                               rule("Verbose", "(?x) ticket - \\d+  # id")};
  EXPECT_EQ(scan(model::ContentKind::Prompt, "aaa&&]", rules).size(), 0U);  // RE2 alone would match it
  const auto findings = scan(model::ContentKind::Prompt, "xyz", rules);
  ASSERT_EQ(findings.size(), 1U);
  EXPECT_EQ(findings[0].rule_name, "Consonants");
  const auto verbose = scan(model::ContentKind::Prompt, "see ticket-12", rules);
  ASSERT_EQ(verbose.size(), 1U);
  EXPECT_EQ(verbose[0].match_text, "ticket-12");
}

}  // namespace
}  // namespace velkor::detection
