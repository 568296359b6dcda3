#include "src/detection/context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/detection/secret_rules.hpp"

namespace velkor::detection {
namespace {

using Segments = std::vector<std::string_view>;

TEST(DetectionContext, PromptAndCommandAreOneWholeSegment) {
  for (const model::ContentKind kind : {model::ContentKind::Prompt, model::ContentKind::Command}) {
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
    const DetectionContext context(owned, {}, model::ContentKind::Diff);
    EXPECT_EQ(context.segments(), c.expected);
    for (const std::string_view segment : context.segments()) {
      EXPECT_GE(segment.data(), owned.data());
      EXPECT_LE(segment.data() + segment.size(), owned.data() + owned.size());
    }
  }
}

TEST(DetectionContext, KeepsItsArgumentsAsViews) {
  const std::vector<model::InterceptorRule> rules(2);
  const std::string text = "some prompt text that is longer than the small-string buffer";
  const DetectionContext context(text, rules, model::ContentKind::Prompt);
  EXPECT_EQ(context.content().data(), text.data());
  EXPECT_EQ(context.rules().data(), rules.data());
  EXPECT_EQ(context.rules().size(), 2U);
  EXPECT_EQ(context.kind(), model::ContentKind::Prompt);
}

// The hits of a diff's added lines (most ruled out before the set runs) against one set pass per
// line, on lines with every kind of match, near misses (12 digits, a key's literal alone, '@' alone,
// a literal across the end of a line) and characters beyond ASCII.
TEST(DetectionContext, BuiltinHitsOfDiffLinesAreThoseOfEachLine) {
  const std::string_view lines[] = {
      "plain words here",
      "AKIAQ7XW4MZ2LP9RT3VB",
      "key AKIAQ7XW4MZ2LP9RT3VB and vlk_live_Q8m2Rt5Wx9Kp3Ls7Vb1Nz6Hd",
      "AKIAQ7XW4MZ2",
      "akia",
      "AK",
      "IA12345678901234567",
      "postgres://u:p",
      "@h/db",
      "postgres://user:pw@host/db",
      "-----BEGIN RSA",
      " PRIVATE KEY-----",
      "alice@example.com",
      "alice@",
      "4111 1111 1111 1111",
      "4111 1111 1111",
      "411111111111",
      "4111111111111",
      "password = \"abcdefghij0123456789\"",
      "token:",
      "ghp_Q8m2Rt5Wx9Kp3Ls7Vb1Nz6HdQ8m2Rt5Wx9Kp",
      "https://hooks.slack.com/services/T0123/B0456/abc",
      "",
      "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660\u0661\u0662\u0663",
      "\u00e9\u00e8 Прокси 代理 \u212Aey: 'abcdefghij0123456789'",
  };
  std::uint32_t seed = 9;
  const auto next = [&seed] {
    seed = seed * 1103515245U + 12345U;
    return seed >> 16;
  };
  std::vector<int> matched;
  for (int round = 0; round < 40; ++round) {
    std::string diff = "--- a/f\n+++ b/f\n@@ -1 +1 @@\n";
    const std::size_t count = 1 + next() % (round < 20 ? 12 : 300);
    for (std::size_t k = 0; k < count; ++k) {
      diff += next() % 5 == 0 ? " " : "+";
      diff += lines[next() % std::size(lines)];
      diff += next() % 7 == 0 ? "\r\n" : "\n";
    }
    SCOPED_TRACE(diff.substr(0, 300));
    const DetectionContext context(diff, {}, model::ContentKind::Diff);
    for (std::size_t i = 0; i < context.segments().size(); ++i) {
      ASSERT_TRUE(secret_set().match(context.segments()[i], matched));
      std::uint32_t expected = 0;
      for (const int p : matched) expected |= std::uint32_t{1} << p;
      ASSERT_EQ(context.builtin_hits(i), expected) << "line " << i << ": " << context.segments()[i];
    }
  }
}

}  // namespace
}  // namespace velkor::detection
