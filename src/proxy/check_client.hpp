#pragma once
// The `check` client: asks the running proxy whether a shell command may run.

#include <span>
#include <string>

namespace velkor::proxy {

/// Checks one command given as `args` (the arguments after "check") or on standard input, asking the
/// proxy on 127.0.0.1 at PORT with one blocking exchange of at most 5 seconds on the calling thread. It
/// needs no runtime, no worker thread and no HTTP client library, so it runs straight from main.
/// Returns the exit status: 0 allowed (or nothing to check), 2 blocked or no usable answer; the reason
/// for a 2 is written to standard error. Writes nothing to standard output.
[[nodiscard]] int run_check(std::span<const std::string> args);

}  // namespace velkor::proxy
