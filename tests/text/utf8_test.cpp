/*
 * Checks the UTF-8 helpers against fixed cases: whole-string validity, how far validation from a
 * position gets, snapping a position back to a character start, decoding one character, and
 * encoding code points.
 */
#include "src/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkor::text::utf8 {
namespace {

TEST(Utf8, WellFormedness) {
  struct Case {
    std::string bytes;
    bool valid;
    // Expected result: the full length when valid, the offset of a trailing sequence that more
    // bytes could complete, or kBad when no continuation can fix the input.
    std::size_t validated;  // validate_from(bytes, 0)
  };
  constexpr auto kBad = std::string_view::npos;
  const Case cases[] = {
      {"", true, 0},
      {"plain ascii text, longer than eight bytes", true, 41},
      {"\u00E9\u20AC\U0001F600\U0010FFFF", true, 13},
      {"\xC0\xAF", false, kBad},          // overlong
      {"\xE0\x80\xAF", false, kBad},      // overlong
      {"\xED\xA0\x80", false, kBad},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false, kBad},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false, kBad},
      {"\xFF", false, kBad},
      {"abc\x80", false, kBad},  // stray continuation byte
      {"ab\xE2\x82", false, 2},  // cut off: more bytes could complete it
      {"ab\xF0\x9F\x98", false, 2},
      {"ab\xED\xA0", false, kBad},  // cut off, but could only become a surrogate
      {"ab\xE2\x28", false, kBad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_valid(c.bytes), c.valid);
    EXPECT_EQ(validate_from(c.bytes, 0), c.validated);
  }
}

TEST(Utf8, FloorBoundaryAndDecode) {
  const std::string text = "a\U0001F600b";  // the emoji is bytes 1..4
  EXPECT_EQ(floor_boundary(text, 0), 0U);
  // Every byte of the emoji floors to its lead byte at 1, and position 6, the text size, counts as
  // a boundary.
  for (std::size_t pos = 1; pos <= 4; ++pos) EXPECT_EQ(floor_boundary(text, pos), 1U) << pos;
  EXPECT_EQ(floor_boundary(text, 5), 5U);
  EXPECT_EQ(floor_boundary(text, 6), 6U);

  const Char emoji = decode_at(text, 1);
  EXPECT_EQ(emoji.cp, 0x1F600U);
  EXPECT_EQ(emoji.len, 4U);
  const Char broken = decode_at("\xC3(", 0);
  EXPECT_EQ(broken.cp, 0xFFFDU);
  // A malformed sequence yields the replacement character and consumes only one byte, so decoding
  // resumes right after it.
  EXPECT_EQ(broken.len, 1U);

  std::string out;
  for (const std::uint32_t cp : {0x41U, 0xE9U, 0x20ACU, 0x1F600U}) append(out, cp);
  EXPECT_EQ(out, "A\u00E9\u20AC\U0001F600");
}

}  // namespace
}  // namespace velkor::text::utf8
