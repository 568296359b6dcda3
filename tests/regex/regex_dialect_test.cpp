#include "src/regex/regex_dialect.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "src/regex/regex.hpp"

namespace velkor::regex {
namespace {

const std::string kSpace =
    R"(\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

// The whole-text match of `pattern` over `text`, through the dialect layer.
bool matches_whole(std::string_view pattern, std::string_view text) {
  auto regex = Regex::compile("^(?:" + std::string(pattern) + ")$");
  EXPECT_TRUE(regex.has_value()) << pattern << ": " << (regex ? "" : regex.error().message);
  return regex && (*regex).find(text).has_value();
}

struct MatchCase {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

void expect_matches(std::initializer_list<MatchCase> cases) {
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on \"" + std::string(c.text) + "\"");
    EXPECT_EQ(matches_whole(c.pattern, c.text), c.matches);
  }
}

TEST(RegexDialect, Translations) {
  struct Case {
    std::string_view pattern;
    std::string expected;
  };
  const Case cases[] = {
      {R"(\d+)", R"(\p{Nd}+)"},
      {R"(\D)", R"(\P{Nd})"},
      {R"(\s)", "[" + kSpace + "]"},
      {R"(\S)", "[^" + kSpace + "]"},
      {R"(\w)", R"([\p{L}\p{M}\p{Nd}\p{Pc}])"},
      {R"(\W)", R"([^\p{L}\p{M}\p{Nd}\p{Pc}])"},
      {R"([A-Z\s]+)", "[A-Z" + kSpace + "]+"},
      {R"([^\d.])", R"([^\p{Nd}.])"},
      {R"([\s-z])", "[" + kSpace + R"(\-z])"},  // the '-' after the class stays a member
      {R"(\\d)", R"(\\d)"},                     // an escaped backslash, then a letter
      {R"(\Q\d[\E\s)", R"(\Q\d[\E)" "[" + kSpace + "]"},
      {R"([[:alpha:]\d])", R"([[:alpha:]\p{Nd}])"},
      {R"([]\d])", R"([\]\p{Nd}])"},  // a leading ']' is a member
      {R"([a-zA-Z0-9\-_\.\+=])", R"([a-zA-Z0-9\-_.+=])"},
      {R"(\bx\B\p{L}\x{41})", R"(\bx\B\p{L}\x{41})"},
      {R"(\x41\012)", R"(\x{41}\x{A})"},
      {"a{2}b{,3}", R"(a{2}b\{,3})"},
      {R"(a\)", R"(a\)"},
      // set operations and nesting, computed
      {"[a-c--b]", R"([\x{61}\x{63}])"},
      {"[a[b]]", R"([\x{61}-\x{62}])"},
      {"[^a&&b]", R"([\x{0}-\x{10FFFF}])"},
      {"[a&&b]", R"([^\x{0}-\x{10FFFF}])"},
      // property names
      {R"(\p{Letter}\P{Uppercase_Letter}\pN)", R"(\p{L}\P{Lu}\p{N})"},
      {R"(\p{LC})", R"([\p{Lu}\p{Ll}\p{Lt}])"},
      {R"(\p{C})", R"([^\p{L}\p{M}\p{N}\p{P}\p{S}\p{Z}])"},
      {R"([\p{gc=Nd}x])", R"([\p{Nd}x])"},
      // verbose
      {"(?ix) a b # c\n c", "(?i)abc"},
      {"(?x)(?i:a b) (?-x) c", "(?i:ab) c"},
      {"(?x:a b) c", "(?:ab) c"},
      {"(?x)a(?i-x) b", "a(?i) b"},
      {R"((?x)[ #]\ )", R"([\x{20}#]\ )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto translated = translate_pattern(c.pattern);
    ASSERT_TRUE(translated.has_value()) << translated.error().message;
    EXPECT_EQ(*translated, c.expected);
  }
}

TEST(RegexDialect, PerlClassesAreUnicodeAware) {
  expect_matches({
      {R"(\s)", "\v", true},  // RE2's own \s lacks U+000B
      {R"(\s)", "\u00A0", true},
      {R"(\s)", "\u3000", true},
      {R"(\s)", "\u0085", true},
      {R"(\s)", "\u200B", false},  // zero-width space is not White_Space
      {R"(\S)", "\u2028", false},
      {R"([^\s])", "\u2003", false},
      {R"([\S])", "\u2003", false},
      {R"([\S])", "x", true},
      {R"([x\s])", "\u205F", true},
      {R"(\d)", "\u0663", true},  // ARABIC-INDIC DIGIT THREE
      {R"(\D)", "\u0663", false},
      {R"(\w)", "\u00E9", true},
      {R"(\w)", "\u0301", true},  // a combining mark
      {R"(\w)", "\u203F", true},  // connector punctuation
      {R"(\w)", "-", false},
      {R"([\W])", "-", true},
      {R"([\W])", "\u00E9", false},
      {R"([^\W])", "\u00E9", true},
      {R"([^\W_])", "_", false},
      {R"((?i)[\W])", "K", false},
      {R"(\\d)", "\\d", true},
      {R"(\Q\s\E)", "\\s", true},
      {R"([\s-])", "-", true},
  });
}

TEST(RegexDialect, ClassSetOperationsAndNesting) {
  expect_matches({
      {"[a-z&&[^aeiou]]", "b", true},
      {"[a-z&&[^aeiou]]", "e", false},
      {"[a-z&&[^aeiou]]", "B", false},
      {"[a-z--aeiou]", "e", false},
      {"[a-z--aeiou]", "z", true},
      {R"([\w--\d])", "x", true},
      {R"([\w--\d])", "\u0663", false},
      {"[a-c~~b-d]", "a", true},
      {"[a-c~~b-d]", "b", false},
      {"[a-c~~b-d]", "d", true},
      {"[a-z--a-c&&b-e]", "d", true},  // left to right: (a-z -- a-c) && b-e
      {"[a-z--a-c&&b-e]", "b", false},
      {R"([\p{Greek}&&\p{Lu}])", "\u03A9", true},
      {R"([\p{Greek}&&\p{Lu}])", "\u03C9", false},
      {"[^[a-z]&&[^m]]", "m", true},
      {"[^[a-z]&&[^m]]", "a", false},
      {"[a&&b]", "a", false},  // empty
      {"[^a&&b]", "\n", true},
      // a nested class is a member (RE2 alone would read "[a[b]" and then a literal "]")
      {"[a[b]]", "b", true},
      {"[a[b]]", "b]", false},
      {"[a[^b]]", "c", true},
      {"[a[^b]]", "b", false},
      {"[[:digit:][x]]", "x", true},
      // single '&', '~', '-' stay members
      {"[a&b~]", "&", true},
      {"[a&b~]", "~", true},
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[]a]", "]", true},
      // under (?i) the operands are folded first, then the operation applies
      {"(?i)[a-z&&[^aeiou]]", "B", true},
      {"(?i)[a-z&&[^aeiou]]", "E", false},
      {"(?i)[a-z&&[^aeiou]]", "\u212A", true},  // KELVIN SIGN folds to k
      {"(?i)[a&&A]", "a", true},
      {"[a&&A]", "a", false},
      {"(?i)[^[^k]]", "\u212A", true},
      {"(?i)[^[^k]]", "x", false},
      {R"((?i)[\P{Lowercase}1])", "A", false},  // the complement of the folded set
      {R"((?i)[\P{Lowercase}1])", "1", true},
      // the subtracted operand takes its whole case orbit: I-like iota U+0345, capital iota U+0399,
      // small iota U+03B9 and prosgegrammeni U+1FBE fold together
      {R"((?i)[\p{Greek}--Ι])", "Ι", false},
      {R"((?i)[\p{Greek}--Ι])", "ι", false},
      {R"((?i)[\p{Greek}--Ι])", "ͅ", false},
      {R"((?i)[\p{Greek}--Ι])", "Ω", true},
      {R"((?i)[\x{1FBE}a--\x{399}])", "Ι", false},
      {R"((?i)[\x{1FBE}a--\x{399}])", "A", true},
      {R"((?i)[\p{L}--\p{Lu}])", "Ι", false},
      {R"((?i)[\p{L}--\p{Lu}])", "ͅ", false},
      {R"((?i)[\p{L}--\p{Lu}])", "ǅ", false},  // title case Dz, orbit of three
      {R"((?i)[\p{L}--\p{Lu}])", "א", true},  // no case
      {R"((?i)[\x{345}&&\x{1FBE}])", "ι", true},
      {R"((?i)[\p{Greek}~~\x{3B9}])", "Ι", false},
      {R"((?i)[\p{Greek}--\x{3C3}])", "ς", false},  // final sigma
      {R"((?i)[\p{Latin}--s])", "ſ", false},  // long s
      {R"((?i)[\p{Latin}--k])", "K", false},
  });
}

TEST(RegexDialect, LongAndBinaryPropertyNames) {
  expect_matches({
      {R"(\p{Letter})", "\u00E9", true},
      {R"(\p{letter})", "\u00E9", true},  // names match loosely
      {R"(\p{Letter})", "1", false},
      {R"(\P{Letter})", "1", true},
      {R"(\p{Lowercase_Letter})", "A", false},
      {R"(\p{gc=Lu})", "A", true},
      {R"(\p{General_Category: Uppercase Letter})", "A", true},
      {R"(\pL)", "x", true},
      {R"(\p{Script=Greek})", "\u03B1", true},
      {R"(\p{sc=Grek})", "a", false},
      {R"(\p{sc!=Greek})", "a", true},
      {R"(\p{^Greek})", "\u03B1", false},
      {R"(\p{scx=Greek})", "\u0342", true},  // script Inherited, used by Greek
      {R"(\p{sc=Greek})", "\u0342", false},
      {R"(\p{Alphabetic})", "\u0345", true},  // a mark that is Alphabetic
      {R"(\p{Alphabetic})", "1", false},
      {R"(\p{White_Space})", "\u3000", true},
      {R"(\p{White_Space})", "\u200B", false},
      {R"(\P{White_Space})", "x", true},
      {R"([\p{Alphabetic}\d])", "7", true},
      {R"(\p{C})", "\u0378", true},  // unassigned is Other (RE2's own C leaves it out)
      {R"(\p{Cn})", "\u0378", true},
      {R"(\p{Cn})", "a", false},
      {R"(\p{Other})", "\x01", true},
      {R"(\p{Other})", "a", false},
      {R"(\p{LC})", "a", true},
      {R"(\p{LC})", "\u00AA", false},  // FEMININE ORDINAL INDICATOR is Lo
      {R"([\P{LC}])", "a", false},
      {R"([\P{LC}])", "1", true},
      {R"(\p{ASCII})", "\u00E9", false},
      {R"(\p{Assigned})", "\u0378", false},
      {R"(\p{Any})", "\u0378", true},
      {R"((?i)\p{Lowercase})", "A", true},
      {R"((?i)\P{Lowercase})", "A", false},
  });
}

TEST(RegexDialect, VerboseFlag) {
  expect_matches({
      {"(?x) a b c ", "abc", true},
      {"(?x) a b c ", "a b c", false},
      {"(?x)a # comment ( [ \\\nb", "ab", true},
      {"(?x)a\u3000b", "ab", true},  // any White_Space is ignored
      {"(?x)[ ]", " ", true},        // inside a class whitespace is a member
      {"(?x)[#]x", "#x", true},
      {"(?x)a\\ b\\#", "a b#", true},
      {"(?x:a b)c d", "abc d", true},
      {"(?x)a b(?-x) c", "ab c", true},
      {"((?x) a )b c", "ab c", true},  // up to the end of the group
      {"(?ix)A B", "ab", true},
      {"(?x)a +", "aaa", true},
      {"(?x)a {2}", "aa", true},
      {"(?x)\\x41 1", "A1", true},
      {"(?x)\\01 1", std::string_view("\x01" "1", 2), true},
      {"a#b c", "a#b c", true},  // without x nothing is ignored
  });
}

TEST(RegexDialect, RefusedPatterns) {
  std::string too_large;
  for (int i = 0; i < 100; ++i) {
    too_large += R"([\p{Alphabetic}&&\p{Any}])";
  }
  std::string too_deep = "a";
  for (int i = 0; i < 40; ++i) {
    too_deep = "[" + too_deep + "]";
  }
  const std::string_view cases[] = {
      // \C matches one byte: a match could end inside a character
      R"(\C)", R"(a\C+)", R"((?i)x\C)", R"([\C])", R"([^\C])",
      // classes
      "[a[b]", "[&&a]", "[a&&]", "[a--]", "[a~~]", "[--a]", "[z-a]", R"([a-\d])", "[a-[b]]",
      "[[:foo:]]", R"([\q])", R"([\Q]\E])", too_deep,
      // properties
      R"(\p{Foo})", R"(\p{Age=3.0})", R"(\p{Block=Basic_Latin})", R"(\p{alnum})", R"(\p{RGI_Emoji})",
      R"(\p{Latf})", R"(\p{L)", R"(\p{gc=Foo})", R"(\p{Script})", R"([\p{Bar}])", R"(\p{L&})",
      // verbose layouts that other readings would take apart differently
      "(?x)a{2, 3}", "(?x)a{2 }", "(?x)a{2#\n}", "(?x)( ?i)a", "(?x)a+ ?", "(?x)a{2} ?", "(?x)*",
      "a(?x)*", "a(?x){2}", "((?x)?i)", "(?xx)a", "(?x-x)a", "(?x)(?i s)a", R"((?x)\x 41)", R"((?x)\1 2)",
      // bounded translation
      too_large,
  };
  for (const std::string_view pattern : cases) {
    SCOPED_TRACE(pattern.substr(0, 60));
    const auto regex = Regex::compile(pattern);
    ASSERT_FALSE(regex.has_value());
    EXPECT_FALSE(regex.error().message.empty());
  }
}

TEST(RegexDialect, EscapedBackslashBeforeCIsLiteral) {
  expect_matches({
      {R"(\\C)", "\\C", true},
      {R"(\Q\C\E)", "\\C", true},
      {R"([\\C]+)", "C\\", true},
  });
}

// Whatever a compiled pattern matches in valid UTF-8 text starts and ends on character boundaries.
TEST(RegexDialect, MatchesNeverSplitACharacter) {
  const std::string_view text = "a\u00E9\u20AC\U0001F600\u0301 \u0663x";
  const std::string_view patterns[] = {
      ".", R"(\B)", R"(\B.)", "[^a]", R"(\P{L})", R"([\x{80}-\x{10FFFF}])", R"([\x{D7FF}-\x{E000}])",
      "(?s).", R"((?i)[^\x{0}-\x{7F}])", R"([^\w&&\S])", R"(\p{Any}??)", R"(\W)", "x*",
  };
  const auto boundary = [&](std::size_t i) {
    return i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U;
  };
  for (const std::string_view pattern : patterns) {
    SCOPED_TRACE(pattern);
    auto regex = Regex::compile(pattern);
    ASSERT_TRUE(regex.has_value());
    for (std::size_t from = 0; from <= text.size(); ++from) {
      if (!boundary(from)) {
        continue;
      }
      const auto m = (*regex).find(text, from);
      if (m && !m->empty()) {
        const auto start = static_cast<std::size_t>(m->data() - text.data());
        EXPECT_TRUE(boundary(start) && boundary(start + m->size())) << "from " << from;
      }
    }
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
}  // namespace velkor::regex
