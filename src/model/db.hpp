#pragma once
// InterceptorRule: one workspace rule as the cloud API delivers it.

#include <chrono>
#include <cstdint>
#include <string>

namespace velkor::model {

/// A date-time held in UTC, to the nanosecond: whole seconds since 1970-01-01T00:00:00Z plus the
/// nanoseconds into that second. Holds every date-time of the years 0000 to 9999 (a single 64-bit
/// nanosecond count would end in 1677 and 2262).
struct UtcTime {
  std::chrono::sys_seconds seconds{};
  std::chrono::nanoseconds subsecond{};  ///< 0 <= subsecond < 1 s

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

/// One workspace rule. A plain value: copying it copies its texts.
/// The engine reads `name`, `pattern` and `action`; nothing in the system filters rules by `enabled`
/// or `environment`.
struct InterceptorRule {
  std::int32_t id = 0;
  std::int32_t organization_id = 0;
  std::string name;
  std::string pattern;  ///< regular expression, compiled through the custom-rule cache
  std::string action;   ///< "block" in any letter case forces a block of a chat request
  bool enabled = false;
  UtcTime created_at{};
  std::string environment;

  friend bool operator==(const InterceptorRule&, const InterceptorRule&) = default;
};

}  // namespace velkor::model
