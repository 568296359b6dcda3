/*
 * Builds the process's diagnostic output on spdlog: it parses filter texts, installs one stdout
 * sink and hands out per-target loggers. install_logging publishes the filter twice. The first
 * copy is an immutable Installed that log_enabled reads without a lock. The second sits beside the
 * sink in Output, under a mutex, where logger_for uses it to create and register one logger per
 * target. log_event checks log_enabled first and formats the fields only for events that pass.
 */
#include "src/log/logging.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "src/text/ascii_case.hpp"

namespace velkor::log {
namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Names match without regard to letter case, but only the listed spellings are accepted: "error"
// maps to spdlog's err, while "err" and "warning" are rejected.
bool parse_level(std::string_view text, LogLevel& out) {
  static constexpr std::pair<std::string_view, LogLevel> kLevels[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off},
  };
  for (const auto& [name, level] : kLevels) {
    if (text::iequals_ascii(text, name)) {
      out = level;
      return true;
    }
  }
  return false;
}

// An empty target, or one with spaces or '.', is rejected so that the whole entry is reported.
bool is_target_name(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-';
  });
}

// What install_logging publishes: never changed and never freed once published.
struct Installed {
  LogFilter filter;
  // Example: default err and proxy=debug give debug, so log_enabled answers trace events at once
  // without walking the map.
  LogLevel lowest;  // the lowest level any target passes: a quick no for the common case
};

// Set once by install_logging, read by every event without a lock. Constant-initialised, so it costs
// nothing at start-up.
std::atomic<const Installed*> installed_filter{nullptr};

// The installed output. Written once by install_logging; loggers are created under `mutex`.
struct Output {
  std::mutex mutex;
  bool installed = false;
  LogFilter filter;
  spdlog::sink_ptr sink;
};

Output& output() {
  static Output* instance = new Output();  // never destroyed: loggers may be used until exit
  return *instance;
}

// spdlog levels rise from trace to off, so std::min finds the most permissive level.
LogLevel lowest_level(const LogFilter& filter) {
  LogLevel lowest = filter.default_level;
  for (const auto& [target, level] : filter.targets) lowest = std::min(lowest, level);
  return lowest;
}

}  // namespace

// Strips one "::" segment at a time: "proxy::sync::rules" tries itself, then "proxy::sync", then
// "proxy", then falls back to the default. A single ':' is never a cut point.
LogLevel LogFilter::level_for(std::string_view target) const {
  std::string_view probe = target;
  while (true) {
    if (auto it = targets.find(probe); it != targets.end()) return it->second;
    const auto cut = probe.rfind("::");
    if (cut == std::string_view::npos) return default_level;
    probe = probe.substr(0, cut);
  }
}

// Entries are applied in order, so a later default or a later directive for the same target
// overrides an earlier one. Example: "warn, proxy = debug ,bogus" gives default warn and proxy at
// debug, and rejects "bogus".
LogFilter parse_log_filter(std::string_view text, std::vector<std::string>* rejected) {
  LogFilter filter;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    // When no comma remains, find returns npos and min clamps it to the end, so the last entry
    // runs to the end of the text.
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    const std::string_view entry = trim_ascii(text.substr(pos, comma - pos));
    // After the last entry pos passes text.size() and the loop ends; a trailing comma first yields
    // one empty entry, which is skipped.
    pos = comma + 1;
    if (entry.empty()) continue;
    LogLevel level{};
    const auto eq = entry.find('=');
    bool ok = false;
    if (eq == std::string_view::npos) {
      ok = parse_level(entry, level);
      if (ok) filter.default_level = level;
    } else {
      const std::string_view target = trim_ascii(entry.substr(0, eq));
      ok = is_target_name(target) && parse_level(trim_ascii(entry.substr(eq + 1)), level);
      if (ok) filter.targets[std::string(target)] = level;
    }
    if (!ok && rejected != nullptr) rejected->emplace_back(entry);
  }
  return filter;
}

namespace {

void install_output(bool color, LogFilter filter) {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  // The check and the install happen under one lock, so of two concurrent calls exactly one
  // installs and the other aborts.
  if (out.installed) {
    std::fputs("Unable to install global subscriber: a diagnostic output is already installed\n", stderr);
    std::abort();
  }
  if (color) {
    out.sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::always);
  } else {
    out.sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  }
  out.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc));
  // The release store pairs with the acquire load in log_enabled, so a reader that sees the
  // pointer also sees a fully built filter. A copy is published here before the original is moved
  // into Output below.
  installed_filter.store(new Installed{filter, lowest_level(filter)}, std::memory_order_release);
  out.filter = std::move(filter);
  out.installed = true;
}

}  // namespace

void install_logging(bool color, LogFilter filter) { install_output(color, std::move(filter)); }

void use_as_default_logger(std::string_view target) { spdlog::set_default_logger(logger_for(target)); }

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  const std::string name(target);
  // spdlog's registry holds each logger created below, so every later call for the same target
  // gets the same logger.
  if (auto existing = spdlog::get(name)) return existing;
  if (!out.installed) {
    // The discard logger is never registered, so once logging is installed a later call creates
    // the real logger for the target.
    static const auto discard =
        std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::null_sink_mt>());
    return discard;
  }
  auto logger = std::make_shared<spdlog::logger>(name, out.sink);
  // The level is fixed when the logger is created, from the filter installed once.
  logger->set_level(out.filter.level_for(target));
  // Flushing on trace, the lowest level, writes out every event at once.
  logger->flush_on(spdlog::level::trace);
  spdlog::register_logger(logger);
  return logger;
}

bool log_enabled(LogLevel level, std::string_view target) noexcept {
  const Installed* installed = installed_filter.load(std::memory_order_acquire);
  // The lowest-level check answers the common case without searching targets.
  if (installed == nullptr || level < installed->lowest) return false;
  return level >= installed->filter.level_for(target);
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
  // Fields are formatted only after the filter passes, so a filtered event costs no allocation.
  if (!log_enabled(level, target)) return;
  const auto logger = logger_for(target);
  std::string line(message);
  for (const auto& field : fields) {
    line += ' ';
    line += field.name;
    line += '=';
    field.value.append_to(line);
  }
  logger->log(level, std::string_view(line));
}

}  // namespace velkor::log
