/*
 * Checks window_forms, which turns one text into named variants: the original, "fold" and
 * "despace" forms only when they change it, then "fold_despace", and decoded forms whose labels
 * join the decoders that were applied. Results are compared as whole vectors, so order matters.
 */
#include "src/canon/canon_forms.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace velkor::canon {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps only the labels, so ElementsAre can check their order without the texts.
std::vector<std::string> names(const std::vector<CanonForm>& forms) {
  std::vector<std::string> out;
  for (const auto& f : forms) out.push_back(f.name);
  return out;
}

TEST(WindowForms, AsciiTextHasNoFold) {
  // Empty input gives no forms at all, not even "original".
  EXPECT_THAT(window_forms(""), IsEmpty());
  // With no whitespace, despacing would repeat the original, so only "original" is returned.
  EXPECT_EQ(window_forms("no-space-at-all"),
            (std::vector<CanonForm>{{"original", "no-space-at-all"}}));
  EXPECT_EQ(window_forms("a b c"),
            (std::vector<CanonForm>{{"original", "a b c"}, {"despace", "abc"}}));
}

TEST(WindowForms, FoldFormsComeBeforeDespace) {
  EXPECT_EQ(window_forms("\u0410 b"), (std::vector<CanonForm>{{"original", "\u0410 b"},
                                                              {"fold", "A b"},
                                                              {"despace", "\u0410b"},
                                                              {"fold_despace", "Ab"}}));
  // Zero-width spaces are not whitespace: only the fold removes them.
  EXPECT_EQ(window_forms("a\u200Bb"),
            (std::vector<CanonForm>{{"original", "a\u200Bb"}, {"fold", "ab"}}));
}

TEST(WindowForms, DecodedTwiceUnderJoinedLabels) {
  // "hello world!" in base64, every character then percent-encoded.
  std::string text;
  // Percent-encodes every base64 character, so the url decode yields base64 text, which is decoded
  // once more under "url+base64".
  for (const char c : std::string("aGVsbG8gd29ybGQh")) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    text += '%';
    text += kHex[static_cast<unsigned char>(c) >> 4];
    text += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  const auto forms = window_forms(text);
  EXPECT_THAT(names(forms), ElementsAre("original", "url", "url+base64"));
  EXPECT_EQ(forms.back().text, "hello world!");
}

}  // namespace
}  // namespace velkor::canon
