#pragma once
// The `check` client: asks the running proxy whether a shell command may run.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace velkor::proxy {

/// Checks one command given as `args` (the arguments after "check") or on standard input.
/// Returns the exit status: 0 allowed (or nothing to check), 2 blocked or no usable answer.
boost::asio::awaitable<int> run_check(std::vector<std::string> args);

}  // namespace velkor::proxy
