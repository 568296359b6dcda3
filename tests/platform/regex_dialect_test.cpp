#include "src/platform/regex_dialect.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "src/platform/regex.hpp"

namespace velkor::platform {
namespace {

// The whole-text match of `pattern` over `text`, through the dialect layer.
bool matches_whole(std::string_view pattern, std::string_view text) {
  auto regex = Regex::compile("^(?:" + std::string(pattern) + ")$");
  EXPECT_TRUE(regex.has_value()) << pattern;
  return regex && (*regex).find(text).has_value();
}

TEST(RegexDialect, TranslatesClassesOutsideAndInsideBrackets) {
  const std::string ws =
      R"(\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
  struct Case {
    std::string_view pattern;
    std::string expected;
  };
  const Case cases[] = {
      {R"(\d+)", R"(\p{Nd}+)"},
      {R"(\D)", R"(\P{Nd})"},
      {R"(\s)", "[" + ws + "]"},
      {R"(\S)", "[^" + ws + "]"},
      {R"(\w)", R"([\p{L}\p{M}\p{Nd}\p{Pc}])"},
      {R"(\W)", R"([^\p{L}\p{M}\p{Nd}\p{Pc}])"},
      {R"([A-Z\s]+)", "[A-Z" + ws + "]+"},
      {R"([^\d.])", R"([^\p{Nd}.])"},
      {R"([\s-z])", "[" + ws + R"(\-z])"},  // the '-' after the class stays a member
      {R"(\\d)", R"(\\d)"},                 // an escaped backslash, then a letter
      {R"(\Q\d[\E\s)", R"(\Q\d[\E)" "[" + ws + "]"},
      {R"([[:alpha:]\d])", R"([[:alpha:]\p{Nd}])"},
      {R"([]\d])", R"([]\p{Nd}])"},  // a leading ']' is a member
      {R"(\bx\B\p{L}\x{41})", R"(\bx\B\p{L}\x{41})"},
      {R"(a\)", R"(a\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(translate_pattern(c.pattern), c.expected);
  }
}

TEST(RegexDialect, PerlClassesAreUnicodeAware) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  const Case cases[] = {
      {R"(\s)", "\v", true},             // RE2's own \s lacks U+000B
      {R"(\s)", "\u00A0", true},
      {R"(\s)", "\u3000", true},
      {R"(\s)", "\u0085", true},
      {R"(\s)", "\u200B", false},        // zero-width space is not White_Space
      {R"(\S)", "\u2028", false},
      {R"([^\s])", "\u2003", false},
      {R"([\S])", "\u2003", false},
      {R"([\S])", "x", true},
      {R"([x\s])", "\u205F", true},
      {R"(\d)", "\u0663", true},         // ARABIC-INDIC DIGIT THREE
      {R"(\D)", "\u0663", false},
      {R"(\w)", "\u00E9", true},
      {R"(\w)", "\u0301", true},         // a combining mark
      {R"(\w)", "\u203F", true},         // connector punctuation
      {R"(\w)", "-", false},
      {R"([\W])", "-", true},
      {R"([\W])", "\u00E9", false},
      {R"([^\W])", "\u00E9", true},
      {R"([^\W_])", "_", false},
      {R"((?i)[\W])", "K", false},
      {R"(\\d)", "\\d", true},
      {R"(\Q\s\E)", "\\s", true},
      {R"([\s-])", "-", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on \"" + std::string(c.text) + "\"");
    EXPECT_EQ(matches_whole(c.pattern, c.text), c.matches);
  }
}

TEST(RegexDialect, WordBoundaryStaysAscii) {
  // The one known difference: RE2 treats a non-ASCII letter as a non-word character.
  auto regex = Regex::compile(R"(\bkey\b)");
  ASSERT_TRUE(regex.has_value());
  EXPECT_TRUE((*regex).find("\u4E2Dkey\u6587").has_value());
  EXPECT_FALSE((*regex).find("akey").has_value());
}

}  // namespace
}  // namespace velkor::platform
