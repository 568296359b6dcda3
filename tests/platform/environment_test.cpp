/*
 * Tests read_env: a set variable with valid UTF-8 text reads back as that text, while a value that
 * is not valid UTF-8 and an unset variable both give std::nullopt.
 */
#include "src/platform/environment.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace velkor::platform {
namespace {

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
