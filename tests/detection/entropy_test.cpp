#include "src/detection/entropy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// The entropy as the definition reads: over the distinct characters, in byte order, the sum of
// -p*log2(p). The implementation must give the same bits, so that a token next to the threshold
// falls on the same side.
double reference_entropy(std::string_view ascii_token) {
  std::array<int, 128> counts{};
  for (const char c : ascii_token) ++counts[static_cast<unsigned char>(c)];
  const auto n = static_cast<double>(ascii_token.size());
  double sum = 0.0;
  for (const int count : counts) {
    if (count == 0) continue;
    const double p = static_cast<double>(count) / n;
    sum -= p * std::log2(p);
  }
  return sum;
}

// A token whose i-th character (in byte order, from "0-9A-Za-z") occurs counts[i] times.
std::string token_of_counts(const std::vector<int>& counts) {
  static constexpr std::string_view kChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string token;
  for (std::size_t i = 0; i < counts.size(); ++i) token.append(static_cast<std::size_t>(counts[i]), kChars[i]);
  return token;
}

TEST(Entropy, SameBitsAsTheDefinitionOnEitherSideOfTheThreshold) {
  struct Case {
    std::vector<int> counts;
    bool reported;
  };
  const Case cases[] = {
      // 69 characters, entropy 4.2000050...: just above.
      {{4, 1, 3, 5, 2, 1, 3, 3, 4, 3, 2, 3, 1, 4, 3, 2, 3, 3, 9, 6, 4}, true},
      // 169 characters, entropy 4.1999998...: just below.
      {{9, 11, 12, 7, 10, 8, 6, 8, 11, 9, 9, 5, 6, 10, 7, 13, 13, 7, 8}, false},
      // 20 characters: 20 distinct (log2 20), 19 distinct (4.22), 18 distinct (4.12).
      {std::vector<int>(20, 1), true},
      {{2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, true},
      {{3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, false},
  };
  for (const Case& c : cases) {
    const std::string token = token_of_counts(c.counts);
    SCOPED_TRACE(token);
    EXPECT_EQ(shannon_entropy(token), reference_entropy(token));
    EXPECT_EQ(shannon_entropy(token) >= ENTROPY_THRESHOLD, c.reported);
    EXPECT_EQ(reaches_entropy_threshold(token), c.reported);
  }
  // Random tokens of every length up to past the longest the entropy test takes.
  std::mt19937 rng(42);  // fixed seed
  for (std::size_t length = 1; length <= ENTROPY_MAX_TOKEN_BYTES + 20; ++length) {
    std::string token;
    const std::size_t alphabet = 1 + rng() % 90;
    for (std::size_t i = 0; i < length; ++i) token += static_cast<char>('!' + rng() % alphabet);
    SCOPED_TRACE(token);
    EXPECT_EQ(shannon_entropy(token), reference_entropy(token));
  }
}

// The quick threshold test against the entropy itself, on random tokens whose alphabets put
// their entropy around the threshold, non-ASCII and over-long tokens included.
TEST(Entropy, ThresholdTestAgreesWithTheEntropy) {
  std::mt19937 rng(9);  // fixed seed
  std::size_t near = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = 20 + rng() % 200;
    const std::size_t alphabet = 14 + rng() % 14;
    std::string token;
    for (std::size_t i = 0; i < length; ++i) token += static_cast<char>('0' + rng() % alphabet);
    if (round % 50 == 0) token += "\u00e9";
    const double entropy = shannon_entropy(token);
    near += std::abs(entropy - ENTROPY_THRESHOLD) < 1e-3 ? 1 : 0;
    ASSERT_EQ(reaches_entropy_threshold(token), entropy >= ENTROPY_THRESHOLD) << token;
  }
  EXPECT_GT(near, 20U);  // enough tokens close to the threshold for the comparison to mean something
}

}  // namespace
}  // namespace velkor::detection::entropy
