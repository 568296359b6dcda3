#include "src/detection/token_scanner.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velkor::detection::detail {
namespace {

std::vector<std::string> scanned(std::string_view text, std::size_t min, std::size_t max) {
  std::vector<std::string> out;
  for_each_ascii_token(text, min, max, [&](std::string_view token) { out.emplace_back(token); });
  return out;
}

// The plain definition: split at every separator, keep ASCII tokens within the bounds.
std::vector<std::string> reference(std::string_view text, std::size_t min, std::size_t max) {
  std::vector<std::string> out;
  std::size_t start = 0;
  const auto keep = [&](std::string_view token) {
    bool ascii = true;
    for (const char c : token) {
      ascii = ascii && static_cast<unsigned char>(c) < 0x80U;
    }
    if (ascii && token.size() >= min && token.size() <= max) {
      out.emplace_back(token);
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = text::white_space_length(text, i);
    if (len == 0 && is_token_punctuation(static_cast<unsigned char>(text[i]))) {
      len = 1;
    }
    if (len == 0) {
      ++i;
      continue;
    }
    keep(text.substr(start, i - start));
    i += len;
    start = i;
  }
  keep(text.substr(start));
  return out;
}

TEST(TokenScanner, SplitsAtWhiteSpaceAndSevenCharacters) {
  EXPECT_EQ(scanned("a\u00A0bbb,c\u00E9ccc", 3, 9), std::vector<std::string>{"bbb"});
  EXPECT_EQ(scanned("key=va/l.u-e_+x:y<z>", 1, 100), std::vector<std::string>{"key=va/l.u-e_+x:y<z>"});
  EXPECT_EQ(scanned("aaa\"bbb'ccc(ddd)eee,fff;ggg`hhh\u3000iii\u2029jjj\u0085kkk\u1680lll\u205Fmmm\vnnn", 3, 3),
            (std::vector<std::string>{"aaa", "bbb", "ccc", "ddd", "eee", "fff", "ggg", "hhh", "iii", "jjj",
                                      "kkk", "lll", "mmm", "nnn"}));
  EXPECT_EQ(scanned("aaa\u200Bbbb", 3, 100), std::vector<std::string>{});  // U+200B joins: one token with it
  EXPECT_EQ(scanned("", 1, 10), std::vector<std::string>{});
}

// Texts of 0 to 300 bytes from an alphabet of separators, ASCII and multi-byte characters, checked
// against the plain definition (lengths around the 64-byte blocks included).
TEST(TokenScanner, AgreesWithThePlainDefinition) {
  const std::vector<std::string> pieces = {"a", "b", "Z", "7", "=", ".", ":", " ", "\t", "\n", "\"", "`", ";",
                                           "\u00A0", "\u2003", "\u3000", "\u00E9", "\u2010", "\u00A9", "\u1680"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t target = rng() % 300;
    while (text.size() < target) {
      // Long ASCII runs are likely, so that tokens reach the bounds.
      text += rng() % 4 == 0 ? pieces[rng() % pieces.size()] : pieces[rng() % 4];
    }
    const std::size_t min = 1 + rng() % 30;
    const std::size_t max = min + rng() % 80;
    ASSERT_EQ(scanned(text, min, max), reference(text, min, max)) << text;
  }
}

}  // namespace
}  // namespace velkor::detection::detail
