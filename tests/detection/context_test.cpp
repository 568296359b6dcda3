#include "src/detection/context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velkor::detection {
namespace {

using Segments = std::vector<std::string_view>;

TEST(DetectionContext, PromptAndCommandAreOneWholeSegment) {
  for (const ContentKind kind : {ContentKind::Prompt, ContentKind::Command}) {
    for (const std::string_view text : {std::string_view(""), std::string_view(" +a\n+b\r\n")}) {
      const DetectionContext context(text, {}, kind);
      ASSERT_EQ(context.segments().size(), 1U);
      EXPECT_EQ(context.segments()[0], text);
      EXPECT_EQ(context.segments()[0].data(), text.data());  // a view, not a copy
    }
  }
}

TEST(DetectionContext, DiffSegmentsAreAddedLinesWithoutPlus) {
  struct Case {
    std::string_view name;
    std::string_view diff;
    Segments expected;
  };
  const Case cases[] = {
      {"empty diff", "", {}},
      {"headers, hunk, context and removed lines give nothing",
       "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n ctx\n-old\n", {}},
      {"added lines in order", "+++ b/f\n+one\n ctx\n+two\n", {"one", "two"}},
      {"lone plus gives an empty segment", "+\n+x", {"", "x"}},
      {"two plus signs then text keep one plus", "++x\n", {"+x"}},
      {"+++ never gives a segment", "+++\n++++x\n+++ y\n", {}},
      {"CRLF loses both", "+a\r\n+b\r\n", {"a", "b"}},
      {"last line without LF keeps its CR", "+a\r\n+b\r", {"a", "b\r"}},
      {"CR inside a line stays", "+a\rb\n", {"a\rb"}},
      {"only one CR before LF is removed", "+a\r\r\n", {"a\r"}},
      {"empty lines are skipped", "\n\n+a\n\n", {"a"}},
      {"no trailing LF", "+last", {"last"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string owned(c.diff);
    const DetectionContext context(owned, {}, ContentKind::Diff);
    EXPECT_EQ(context.segments(), c.expected);
    for (const std::string_view segment : context.segments()) {
      EXPECT_GE(segment.data(), owned.data());
      EXPECT_LE(segment.data() + segment.size(), owned.data() + owned.size());
    }
  }
}

TEST(DetectionContext, KeepsItsArgumentsAsViews) {
  const std::vector<db::InterceptorRule> rules(2);
  const std::string text = "some prompt text that is longer than the small-string buffer";
  const DetectionContext context(text, rules, ContentKind::Prompt);
  EXPECT_EQ(context.content().data(), text.data());
  EXPECT_EQ(context.rules().data(), rules.data());
  EXPECT_EQ(context.rules().size(), 2U);
  EXPECT_EQ(context.kind(), ContentKind::Prompt);
}

}  // namespace
}  // namespace velkor::detection
