#pragma once
// Diagnostic output: structured events (level, target, message, name=value fields) written as one
// human-readable line each to standard output, filtered per target.
//
// The filter comes from a comma-separated list of directives, each either `level` (the default for every
// target) or `target=level`, with level one of trace, debug, info, warn, error, off (any letter case).
// Empty entries are skipped; an entry that does not parse is reported on standard error and ignored. When
// no directive sets a default, targets without a directive of their own pass only ERROR events.

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/logger.h>

namespace velkor::platform {

using LogLevel = spdlog::level::level_enum;

/// Per-target levels parsed from a filter text.
struct LogFilter {
  LogLevel default_level = spdlog::level::err;
  std::map<std::string, LogLevel, std::less<>> targets;

  /// The level for `target`: its own directive, else the directive of the longest parent target
  /// ("a" covers "a::b"), else `default_level`.
  [[nodiscard]] LogLevel level_for(std::string_view target) const;
};

/// Parses a filter text. Every entry that does not parse is appended to `rejected` (when not null).
/// Example: parse_log_filter("warn,proxy=debug", nullptr) gives default warn and proxy at debug.
[[nodiscard]] LogFilter parse_log_filter(std::string_view text, std::vector<std::string>* rejected);

/// One field of an event; `value` is its display text.
struct LogField {
  std::string_view name;
  std::string value;
};

/// Installs the process's diagnostic output: lines on standard output, with ANSI colours when `color`.
/// May be called once per process; a second call ends the process with a message beginning "Unable to
/// install global subscriber". Until it is called, events are discarded.
void install_logging(bool color, LogFilter filter);

/// The logger of `target` (created on first use with the installed sink and the filter's level). Thread-safe.
/// Before install_logging it returns a logger that discards everything.
[[nodiscard]] std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

/// Emits one event: "<message> name=value name=value ...". Does nothing (and formats nothing) when the
/// target's level filters it out. Thread-safe.
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

}  // namespace velkor::platform
