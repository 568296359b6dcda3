#include "src/log/exception_what.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace velkor::log {
namespace {

TEST(ExceptionWhat, GivesTheMessageOfStandardExceptionsOnly) {
  EXPECT_EQ(exception_what(std::make_exception_ptr(std::runtime_error("disk on fire"))), "disk on fire");
  EXPECT_EQ(exception_what(std::make_exception_ptr(std::bad_alloc())), std::bad_alloc().what());
  EXPECT_EQ(exception_what(std::make_exception_ptr(42)), std::nullopt);
  EXPECT_EQ(exception_what(nullptr), std::nullopt);
}

}  // namespace
}  // namespace velkor::log
