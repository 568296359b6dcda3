/*
 * Tests parse_log_filter, which turns a comma-separated directive string into per-target spdlog
 * levels. A bare level sets the default, and target=level sets a target together with its '::'
 * children. Entries it cannot read are reported through the optional output vector.
 */
#include "src/platform/logging.hpp"

#include <gtest/gtest.h>

namespace velkor::platform {
namespace {

TEST(LogFilter, DefaultsToErrorOnly) {
  const auto filter = parse_log_filter("", nullptr);
  EXPECT_EQ(filter.level_for("proxy"), spdlog::level::err);
}

TEST(LogFilter, ParsesLevelsAndTargetsAndReportsBadEntries) {
  std::vector<std::string> rejected;
  // Empty items are skipped, spaces around an item are trimmed and level names match in any case.
  // 'bogus', an unknown level and an empty target land in `rejected` in input order.
  const auto filter = parse_log_filter("warn,, proxy=DEBUG ,bogus,cloud=loud,=info,a::b=trace", &rejected);
  EXPECT_EQ(filter.level_for("proxy"), spdlog::level::debug);
  EXPECT_EQ(filter.level_for("other"), spdlog::level::warn);
  EXPECT_EQ(filter.level_for("proxy::sub"), spdlog::level::debug);  // parent target covers children
  EXPECT_EQ(filter.level_for("a::b::c"), spdlog::level::trace);
  // cloud=loud was rejected, so cloud falls back to the default warn.
  EXPECT_EQ(filter.level_for("cloud"), spdlog::level::warn);
  EXPECT_EQ(rejected, (std::vector<std::string>{"bogus", "cloud=loud", "=info"}));
}

TEST(LogFilter, TargetOnlyDirectivesLeaveTheDefaultAtError) {
  const auto filter = parse_log_filter("proxy=info", nullptr);
  EXPECT_EQ(filter.level_for("proxy"), spdlog::level::info);
  EXPECT_EQ(filter.level_for("cloud"), spdlog::level::err);
}

}  // namespace
}  // namespace velkor::platform
