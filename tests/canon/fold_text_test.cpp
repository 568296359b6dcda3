#include "src/canon/fold_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkor::canon {
namespace {

TEST(FoldText, AsciiUnchanged) {
  const std::string ascii = "vlk_live_ABCdef0123456789 \t\r\n ~!@#";
  EXPECT_EQ(fold_text(ascii), ascii);
  EXPECT_EQ(fold_text(""), "");
}

TEST(FoldText, NormalisesDropsInvisiblesAndMapsLookAlikes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      // Fullwidth forms and other compatibility characters through NFKC.
      {"\uFF56\uFF4C\uFF4B\uFF3F\uFF21\uFF01", "vlk_A!"},
      {"\uFB01", "fi"},
      {"x\u00B2", "x2"},
      // Invisible characters go; whitespace and other format characters stay.
      {"a\u00ADb\u061Cc\u180Ed\u200Be\u200Ff\u202Ag\u202Eh\u2060i\u2066j\u2069k\uFEFFl",
       "abcdefghijkl"},
      {"a\u00A0b\u200Ac", "a b c"},  // NFKC maps these spaces to U+0020
      {"a\u2061b", "a\u2061b"},
      // No case folding: capitals to capitals, small to small.
      {"\u0410\u0430\u0391\u0251", "AaAa"},
      {"\u0421\u0441\u0405\u0455", "CcSs"},
      // Letters that only look alike in other scripts or are not in the table stay.
      {"\u0411\u03A3\u00E9", "\u0411\u03A3\u00E9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fold_text(c.text), c.expected);
  }
}

TEST(FoldText, AllFiftyFiveLookAlikes) {
  const std::string look_alikes =
      "\u0391\u0410\u0392\u0412\u0421\u0395\u0415\u0397\u041D\u0399\u0406\u0408\u039A\u041A"
      "\u039C\u041C\u039D\u039F\u041E\u03A1\u0420\u051A\u0405\u03A4\u0422\u051C\u03A7\u0425"
      "\u04AE\u0396"
      "\u0251\u0430\u0441\u0501\u0435\u04BB\u0131\u03B9\u0456\u0458\u03BA\u04CF\u0578\u03BF"
      "\u043E\u03C1\u0440\u051B\u0455\u03C5\u03BD\u051D\u0445\u0443\u04AF";
  EXPECT_EQ(fold_text(look_alikes),
            "AABBCEEHHIIJKKMMNOOPPQSTTWXXYZ"
            "aacdehiiijklnooppqsuvwxyy");
}

// Long texts (folded 16 bytes at a time) against their pieces folded one by one (each shorter than a
// block), the pieces kept apart by '.', which nothing composes with: at every offset, look-alikes,
// invisibles and characters whose lead bytes only resemble theirs fold alike.
TEST(FoldText, LongTextsFoldAsTheirPieces) {
  const std::string pieces[] = {
      "\u0410\u0430x", "\u200B", "\u00ADy", "\u4F60\u597D", "\u00E9t\u00E9", "\U0001F600",
      "\u0416\u0436", "\u03A3\u03C1", "\u2060\uFEFF", "\uFF21", "\u0578\u051D", "\u1680", "\u180E",
      "\u061C", "\u2028", "\u00B2", "\xE2\x80", "\xD0", "plain"};
  std::uint32_t seed = 3;
  for (int round = 0; round < 200; ++round) {
    std::string text(static_cast<std::size_t>(round % 23), '.');
    std::string expected = text;
    const std::size_t count = 4 + round % 41;
    for (std::size_t k = 0; k < count; ++k) {
      seed = seed * 1103515245U + 12345U;
      const std::string& piece = pieces[(seed >> 16) % std::size(pieces)];
      text += piece + ".";
      expected += fold_text(piece) + ".";
    }
    SCOPED_TRACE(text);
    ASSERT_EQ(fold_text(text), expected);
  }
}

}  // namespace
}  // namespace velkor::canon
