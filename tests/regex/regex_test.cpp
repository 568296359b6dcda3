#include "src/regex/regex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/regex/regex_set.hpp"

namespace velkor::regex {
namespace {

Regex must_compile(std::string_view pattern) {
  auto regex = Regex::compile(pattern);
  EXPECT_TRUE(regex.has_value()) << pattern;
  return std::move(*regex);
}

TEST(Regex, RejectedPatternsAreErrorValues) {
  for (const std::string_view pattern : {"(?=a)", "(?<!a)b", R"((a)\1)", "a{1001}", "(", "[z-a]", "a\\"}) {
    SCOPED_TRACE(pattern);
    const auto regex = Regex::compile(pattern);
    ASSERT_FALSE(regex.has_value());
    EXPECT_FALSE(regex.error().message.empty());
  }
}

TEST(Regex, FindIsLeftmostFirstAndReturnsViewsIntoTheText) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"a|ab", "xab", "a"},          // first alternative wins at the leftmost start
      {"ab|a", "xab", "ab"},
      {"b+", "abbbc", "bbb"},        // greedy
      {"b+?", "abbbc", "b"},
      {"x*", "abc", ""},             // empty match at the start
      {"c", "abc", "c"},
      {"d", "abc", std::nullopt},
      {"^b", "ab", std::nullopt},    // ^ is the start of the text
      {"a|(?i)B", "xb", "b"},        // inline flag after an alternation bar
      {"(?i)\u017F", "S", "S"},      // Unicode simple case folding: long s ~ S
      {"(?i)k", "\u212A", "\u212A"}, // Kelvin sign ~ k
      {"a.c", "a\nc", std::nullopt}, // '.' does not cross a line feed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + std::string(c.text));
    const Regex regex = must_compile(c.pattern);
    const auto match = regex.find(c.text);
    ASSERT_EQ(match.has_value(), c.expected.has_value());
    if (match) {
      EXPECT_EQ(*match, *c.expected);
      EXPECT_GE(match->data(), c.text.data());
      EXPECT_LE(match->data() + match->size(), c.text.data() + c.text.size());
    }
  }
}

TEST(Regex, FindFromAnOffsetSeesTheTextBeforeAsContext) {
  const Regex word = must_compile(R"(\bx)");
  EXPECT_FALSE(word.find("ax", 1).has_value());
  EXPECT_EQ(word.find("a x", 1).value(), "x");
  const Regex start = must_compile("^x");
  EXPECT_FALSE(start.find("xx", 1).has_value());
}

TEST(Regex, FindAllGivesNonOverlappingMatchesLeftToRight) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {"aa", "aaaaa", {"aa", "aa"}},
      {"a*", "ab", {"a", ""}},           // no empty match right where "a" ended
      {"a*", "", {""}},
      {"x?", "\u00E9", {"", ""}},         // empty matches step over whole characters
      {R"(\d+)", "1 22 333", {"1", "22", "333"}},
      {"z", "abc", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + std::string(c.text));
    EXPECT_EQ(must_compile(c.pattern).find_all(c.text), c.expected);
  }
}

TEST(RegexSet, ReportsEveryMatchingPatternInAscendingOrder) {
  const std::array<std::string_view, 4> patterns{"abc", "b", R"(\d{3})", "zzz"};
  auto set = RegexSet::compile(patterns);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ((*set).size(), 4U);
  std::vector<int> hits{99};
  ASSERT_TRUE((*set).match("xx123 abc", hits));
  EXPECT_EQ(hits, (std::vector<int>{0, 1, 2}));  // overlapping matches count
  ASSERT_TRUE((*set).match("nothing", hits));
  EXPECT_TRUE(hits.empty());
}

TEST(RegexSet, UsesTheDialect) {
  const std::array<std::string_view, 1> patterns{R"(a\sb)"};
  auto set = RegexSet::compile(patterns);
  ASSERT_TRUE(set.has_value());
  std::vector<int> hits;
  ASSERT_TRUE((*set).match("a\u00A0b", hits));
  EXPECT_EQ(hits, std::vector<int>{0});
}

TEST(RegexSet, ABadPatternIsAnErrorNamingItsIndex) {
  // One that RE2 rejects, and one that only the dialect layer refuses.
  for (const std::string_view bad : {"(?=bad)", R"(x\C)"}) {
    SCOPED_TRACE(bad);
    const std::array<std::string_view, 2> patterns{"ok", bad};
    const auto set = RegexSet::compile(patterns);
    ASSERT_FALSE(set.has_value());
    EXPECT_NE(set.error().message.find("pattern 1"), std::string::npos);
  }
}

}  // namespace
}  // namespace velkor::regex
