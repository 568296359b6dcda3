#include "src/platform/environment.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace velkor::platform {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsTheRest) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"a\x80", false},  // lone continuation byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(TrimUnicodeWhitespace, RemovesEveryWhiteSpaceCodePointAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {" ::1 ", "::1"},
      {"\t\n\v\f\r key \r\n", "key"},
      {"\xC2\xA0\xC2\x85key\xE3\x80\x80", "key"},  // U+00A0, U+0085, U+3000
      {"\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},      // U+200B is not White_Space
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_unicode_whitespace(c.in), c.out);
  }
}

TEST(ReadEnv, InvalidUtf8CountsAsUnset) {
  ::setenv("VELKOR_TEST_ENV_VALUE", "ok value", 1);
  EXPECT_EQ(read_env("VELKOR_TEST_ENV_VALUE"), "ok value");
  ::setenv("VELKOR_TEST_ENV_VALUE", "bad \xFF", 1);
  EXPECT_EQ(read_env("VELKOR_TEST_ENV_VALUE"), std::nullopt);
  ::unsetenv("VELKOR_TEST_ENV_VALUE");
  EXPECT_EQ(read_env("VELKOR_TEST_ENV_VALUE"), std::nullopt);
}

}  // namespace
}  // namespace velkor::platform
