#include "src/text/white_space.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "src/text/utf8.hpp"

namespace velkor::text {
namespace {

// The byte test and the code point test describe one set: every scalar value, encoded, is found by
// white_space_length exactly when is_white_space holds, with its encoded length.
TEST(WhiteSpace, ByteTestAgreesWithCodePointTest) {
  int found = 0;
  for (std::uint32_t cp = 0; cp <= 0x10FFFFU; ++cp) {
    if (!utf8::is_scalar(cp)) continue;
    std::string bytes;
    utf8::append(bytes, cp);
    const std::size_t expected = is_white_space(cp) ? bytes.size() : 0;
    ASSERT_EQ(white_space_length(bytes + "x", 0), expected) << std::hex << cp;
    if (expected != 0) {
      ++found;
      EXPECT_TRUE(bytes.size() == 1 || may_start_multibyte_white_space(static_cast<unsigned char>(bytes[0])));
    }
  }
  EXPECT_EQ(found, 25);
}

TEST(WhiteSpace, LengthNeverReadsPastTheEndOrAcceptsMalformedBytes) {
  struct Case {
    std::string bytes;
    std::size_t pos;
    std::size_t length;
  } cases[] = {
      {"\xE3\x80", 0, 0},      // U+3000 cut off
      {"\xC2", 0, 0},          // U+00A0 cut off
      {"\xE2\x80\x20", 0, 0},  // third byte not a continuation
      {"ab", 2, 0},            // at the end
      {"a\xE2\x80\xAF", 1, 3},  // U+202F
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(white_space_length(c.bytes, c.pos), c.length);
  }
}

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {" ::1 ", "::1"},
      {"\t\n\v\f\r key \r\n", "key"},
      {"\xC2\xA0\xC2\x85key\xE3\x80\x80", "key"},  // U+00A0, U+0085, U+3000
      {"\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},      // U+200B is not White_Space
      {"key\xE2\x80\x8B", "key\xE2\x80\x8B"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
      {"\x80 x \xE3\x80", "\x80 x \xE3\x80"},  // malformed bytes are kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_white_space(c.in), c.out);
  }
}

}  // namespace
}  // namespace velkor::text
