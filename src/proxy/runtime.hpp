#pragma once
// The asynchronous runtime: one io_context run by N worker threads.

#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace velkor::proxy {

/// Worker thread count from a VELKOR_WORKER_THREADS value: the value when it is a positive whole number
/// (ASCII digits, no sign, no spaces), nullopt when it is not. When `value` is nullopt (unset), the
/// number of online processors (1 when unknown).
[[nodiscard]] std::optional<std::size_t> worker_count(const std::optional<std::string>& value);

/// Builds the runtime, runs `task` on it and returns when the task completes. Ends the process with
/// status 2 and a message naming VELKOR_WORKER_THREADS when that variable is invalid; aborts with
/// "Failed building the Runtime: <cause>" when threads or the event queue cannot be created, or with
/// "main task failed: <what>" should the task end in an exception.
void run_main_task(boost::asio::awaitable<void> task);

}  // namespace velkor::proxy
