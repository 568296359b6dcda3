#pragma once
// Process-level helpers: preparation at start, writing whole lines to the standard streams, and ending
// the process at once.

#include <string_view>

namespace velkor::platform {

/// Ignores SIGPIPE (a write to a connection whose reader has gone then fails with EPIPE instead of ending
/// the process) and opens each of descriptors 0, 1 and 2 that is closed on /dev/null.
void prepare_process() noexcept;

/// Writes all of `text` to standard output / standard error and flushes. A failed write (the reader has
/// gone) is ignored: there is nobody left to tell.
void write_stdout(std::string_view text) noexcept;
void write_stderr(std::string_view text) noexcept;

/// Flushes the standard streams and ends the process at once with `status`, without running destructors
/// of static objects (worker threads may still be running).
[[noreturn]] void exit_now(int status) noexcept;

}  // namespace velkor::platform
