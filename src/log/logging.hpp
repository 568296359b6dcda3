#pragma once
// Diagnostic output: structured events (level, target, message, name=value fields) written as one
// human-readable line each to standard output, filtered per target.
//
// The filter comes from a comma-separated list of directives, each either `level` (the default for every
// target) or `target=level`, with level one of trace, debug, info, warn, error, off (any letter case).
// Empty entries are skipped; an entry that does not parse is reported on standard error and ignored. When
// no directive sets a default, targets without a directive of their own pass only ERROR events.

#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/fmt/fmt.h>
#include <spdlog/logger.h>

namespace velkor::log {

using LogLevel = spdlog::level::level_enum;

/// Per-target levels parsed from a filter text.
struct LogFilter {
  LogLevel default_level = spdlog::level::err;
  std::map<std::string, LogLevel, std::less<>> targets;

  /// The level for `target`: its own directive, else the directive of the longest parent target
  /// ("a" covers "a::b"), else `default_level`.
  [[nodiscard]] LogLevel level_for(std::string_view target) const;
};

/// The target of the program's own events, those of its cloud tasks included.
inline constexpr std::string_view kProgramTarget = "proxy";

/// Parses a filter text. Every entry that does not parse is appended to `rejected` (when not null).
/// Example: parse_log_filter("warn,proxy=debug", nullptr) gives default warn and proxy at debug.
[[nodiscard]] LogFilter parse_log_filter(std::string_view text, std::vector<std::string>* rejected);

/// The value of one event field, turned into text only when the event is written. Holds a view of the
/// caller's value (text, or any type fmt can format), so it is meant to be built in the argument list of
/// log_event, where the value outlives the call; never keep one beyond it.
/// Example: log_event(info, "proxy", "synced", {{"rules", count}, {"version", version_text}}).
class LogValue {
 public:
  LogValue(std::string_view text) noexcept : text_(text) {}
  LogValue(const std::string& text) noexcept : text_(text) {}
  LogValue(const char* text) noexcept : text_(text) {}
  template <class T>
    requires(!std::is_convertible_v<const T&, std::string_view>)
  LogValue(const T& value) noexcept : object_(&value), append_(&append_formatted<T>) {}

  /// Appends the display text to `out`.
  void append_to(std::string& out) const {
    if (append_ != nullptr) {
      append_(out, object_);
    } else {
      out += text_;
    }
  }

 private:
  template <class T>
  static void append_formatted(std::string& out, const void* object) {
    fmt::format_to(std::back_inserter(out), "{}", *static_cast<const T*>(object));
  }

  std::string_view text_;
  const void* object_ = nullptr;
  void (*append_)(std::string&, const void*) = nullptr;
};

/// One field of an event.
struct LogField {
  std::string_view name;
  LogValue value;
};

/// Installs the process's diagnostic output: lines on standard output, with ANSI colours when `color`.
/// May be called once per process; a second call ends the process with a message beginning "Unable to
/// install global subscriber". Until it is called, events are discarded.
void install_logging(bool color, LogFilter filter);

/// Makes the logger of `target` (logger_for) spdlog's default logger, the one that library code without
/// a target of its own writes to: the HTTP server's events then appear under `target`. Call after
/// install_logging. Thread-safe.
void use_as_default_logger(std::string_view target);

/// The logger of `target` (created on first use with the installed sink and the filter's level). Thread-safe;
/// takes a lock, so hot paths call log_event, which asks log_enabled first.
/// Before install_logging it returns a logger that discards everything.
[[nodiscard]] std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

/// True when an event of `level` for `target` would be written. Wait-free: reads the filter that
/// install_logging published once and never changes; takes no lock and allocates nothing. False before
/// install_logging.
[[nodiscard]] bool log_enabled(LogLevel level, std::string_view target) noexcept;

/// Emits one event: "<message> name=value name=value ...". When the target's level filters it out it
/// returns at once: wait-free, no lock taken and no field formatted. Thread-safe.
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

}  // namespace velkor::log
