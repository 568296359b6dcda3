#include "src/detection/entropy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

namespace velkor::detection::entropy {
namespace {

TEST(Entropy, ShannonEntropyCountsCharactersNotBytes) {
  struct Case {
    std::string_view token;
    double expected;
  };
  const Case cases[] = {
      {"", 0.0},
      {"aaaa", 0.0},
      {"ab", 1.0},
      {"abcd", 2.0},
      {"aabb", 1.0},
      {"\u00E9\u00E9", 0.0},  // one character, two bytes each
      {"\u00E9a", 1.0},
      {"abcdefghij0123456789", std::log2(20.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_DOUBLE_EQ(shannon_entropy(c.token), c.expected);
  }
}

TEST(Entropy, IdentifierExemption) {
  struct Case {
    std::string_view token;
    bool exempt;
  };
  const Case cases[] = {
      {"src/detection/entropy_test.cpp", true},
      {"com.example.HTTPServerFactory", true},
      {"some-kebab-case-name", true},
      {"SOME_CONSTANT_NAME_2", true},
      {"2024-01-15th", true},           // digits then letters: one switch
      {"2024-01-15T10", false},         // digits, letter, digits: two switches
      {"v1.2.3", true},
      {"path/to/file.txt:", true},      // trailing ':' ignored by this test
      {"path/to/file.txt.,;:", true},
      {"x.y", true},                    // parts with fewer than three letters
      {"aB3dE9fGhJ2kL8mN", false},      // no joiner at all
      {"release-v1b2-final", false},    // a part switching letter, digit, letter
      {"path/with/aBcDeF", false},      // casing out of the ordinary
      {"fooB/bar", false},              // a lone capital at the end of a word
      {"key=value/foo", false},         // '=' is not a letter or digit
      {"abc:def/ghi", false},           // neither is an inner ':'
      {"single/", false},               // one non-empty part
      {"//", false},
      {"plainword", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(is_identifier_like(c.token), c.exempt);
  }
}

TEST(Entropy, OrdinaryCasingMatchesWholeStringsOfOrdinaryWords) {
  for (const std::string_view text : {"HTTPServer", "myVariable", "ABC", "Abc", "getHTTPResponse", "ab"}) {
    EXPECT_TRUE(ordinary_casing().find(text).has_value()) << text;
  }
  for (const std::string_view text : {"Ab", "fooB", "aBcD", "A", "", "abc1"}) {
    EXPECT_FALSE(ordinary_casing().find(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace velkor::detection::entropy
