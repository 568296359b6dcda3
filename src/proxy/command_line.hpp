#pragma once
// The program's command line: the version line, the usage text and the dispatch on the first argument.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace velkor::proxy {

/// "velkor-proxy <project version>\n", e.g. "velkor-proxy 0.1.0\n".
[[nodiscard]] std::string_view version_line();

/// The sixteen lines of the usage text joined by line feeds, followed by one line feed.
[[nodiscard]] std::string usage_text();

/// What the first argument selects. Comparisons are exact and case-sensitive.
enum class Mode { Serve, Version, Check, Usage };

/// The mode for `args` (args[0] is the program name). Example: {"velkor-proxy", "--version", "x"} → Version.
[[nodiscard]] Mode select_mode(const std::vector<std::string>& args);

/// The arguments after "check": args without the program name and the mode word (empty when there
/// are fewer than two). The span points into `args`.
[[nodiscard]] std::span<const std::string> check_arguments(const std::vector<std::string>& args);

/// The main task. Runs exactly one branch: serve (never returns in normal operation), version, usage, or
/// check (ends the process with run_check's status). Failures of a branch end the process itself.
/// main dispatches check itself before building the runtime, since check needs none of it; the branch
/// here keeps the task complete for any other caller.
boost::asio::awaitable<void> async_main(std::vector<std::string> args);

}  // namespace velkor::proxy
