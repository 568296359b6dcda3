#include "src/log/logging.hpp"

#include <gtest/gtest.h>

#include <string>

// A field value that counts how often it is formatted.
struct CountedValue {
  int* formatted;
};

template <>
struct fmt::formatter<CountedValue> : fmt::formatter<std::string_view> {
  auto format(const CountedValue& value, fmt::format_context& context) const {
    ++*value.formatted;
    return fmt::formatter<std::string_view>::format("counted", context);
  }
};

namespace velkor::log {
namespace {

TEST(LogFilter, DefaultsToErrorOnly) {
  const auto filter = parse_log_filter("", nullptr);
  EXPECT_EQ(filter.level_for("proxy"), spdlog::level::err);
}

TEST(LogFilter, ParsesLevelsAndTargetsAndReportsBadEntries) {
  std::vector<std::string> rejected;
  const auto filter = parse_log_filter("warn,, proxy=DEBUG ,bogus,cloud=loud,=info,a::b=trace", &rejected);
  EXPECT_EQ(filter.level_for("proxy"), spdlog::level::debug);
  EXPECT_EQ(filter.level_for("other"), spdlog::level::warn);
  EXPECT_EQ(filter.level_for("proxy::sub"), spdlog::level::debug);  // parent target covers children
  EXPECT_EQ(filter.level_for("a::b::c"), spdlog::level::trace);
  EXPECT_EQ(filter.level_for("cloud"), spdlog::level::warn);
  EXPECT_EQ(rejected, (std::vector<std::string>{"bogus", "cloud=loud", "=info"}));
}

TEST(LogFilter, TargetOnlyDirectivesLeaveTheDefaultAtError) {
  const auto filter = parse_log_filter("proxy=info", nullptr);
  EXPECT_EQ(filter.level_for("proxy"), spdlog::level::info);
  EXPECT_EQ(filter.level_for("cloud"), spdlog::level::err);
}

// Installs the process's output once, so this is the only test that may do it.
TEST(LogEvent, FilteredOutEventsFormatNothingAndWrittenOnesKeepTheirLayout) {
  int formatted = 0;
  const CountedValue counted{&formatted};
  EXPECT_FALSE(log_enabled(spdlog::level::err, "proxy"));  // nothing installed: everything discarded
  log_event(spdlog::level::err, "proxy", "before", {{"value", counted}});

  install_logging(false, parse_log_filter("warn,proxy=info,quiet=off", nullptr));
  const struct {
    LogLevel level;
    const char* target;
    bool enabled;
  } cases[] = {
      {spdlog::level::debug, "proxy", false}, {spdlog::level::info, "proxy", true},
      {spdlog::level::info, "proxy::sub", true}, {spdlog::level::info, "cloud", false},
      {spdlog::level::warn, "cloud", true},   {spdlog::level::err, "quiet", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.level));
    EXPECT_EQ(log_enabled(c.level, c.target), c.enabled);
    testing::internal::CaptureStdout();
    log_event(c.level, c.target, "event", {{"value", counted}});
    const std::string written = testing::internal::GetCapturedStdout();
    EXPECT_EQ(formatted, c.enabled ? 1 : 0);
    EXPECT_EQ(written.empty(), !c.enabled) << written;
    formatted = 0;
  }

  testing::internal::CaptureStdout();
  const std::string text = "a b";
  log_event(spdlog::level::warn, "proxy", "Rule set changed",
            {{"rules", 42}, {"version", text}, {"cloud", std::string("http://x")}, {"c", counted}});
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(line.ends_with(" warning proxy: Rule set changed rules=42 version=a b cloud=http://x c=counted\n"))
      << line;
}

}  // namespace
}  // namespace velkor::log
