#pragma once
// The asynchronous runtime: N worker threads, each running its own event loop (runtime::EventLoops).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "src/runtime/event_loops.hpp"

namespace velkor::proxy {

/// Worker thread count from a VELKOR_WORKER_THREADS value: the value when it is a positive whole number
/// (ASCII digits, no sign, no spaces), nullopt when it is not. When `value` is nullopt (unset), the
/// number of online processors (1 when unknown).
[[nodiscard]] std::optional<std::size_t> worker_count(const std::optional<std::string>& value);

/// Starts one thread that runs `work` and returns it. Throws (std::system_error, as std::thread does)
/// when the system cannot start a thread.
using ThreadStarter = runtime::EventLoops::ThreadStarter;

/// Builds the runtime (one event loop per worker), runs `task` on one of its loops and returns when
/// the task completes; the loops are then stopped and their threads joined. Worker threads are
/// started with `start_thread` (std::thread when not given).
///   - VELKOR_WORKER_THREADS invalid: "VELKOR_WORKER_THREADS must be a positive whole number (for
///     example 4).\n" on standard error, exit status 2.
///   - The event queue or a worker thread cannot be created: "Failed building the Runtime: <cause>\n"
///     on standard error (e.g. "Failed building the Runtime: Resource temporarily unavailable"), then
///     the process aborts at once; threads already started are neither stopped nor joined.
///   - The task ends in an exception: "main task failed: <what>\n" on standard error, then abort.
void run_main_task(boost::asio::awaitable<void> task);
void run_main_task(boost::asio::awaitable<void> task, const ThreadStarter& start_thread);

}  // namespace velkor::proxy
