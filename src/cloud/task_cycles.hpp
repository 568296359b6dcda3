#pragma once
// The loop of a background task: one cycle after another, each followed by the pause it asks for, and
// no exception of a cycle ends the task.

#include <chrono>
#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace velkor::cloud {

/// One cycle of a background task; gives the pause to wait before the next one (zero: none).
using TaskCycle = std::function<boost::asio::awaitable<std::chrono::milliseconds>()>;

/// Runs `cycle` again and again on the calling coroutine's executor. An exception that escapes a cycle
/// (std::bad_alloc included) is logged at ERROR, target `proxy`, as "<task> cycle failed: <what>" and
/// is followed by `after_failure`, the task's pause after a failed cycle; then the next cycle starts.
/// Returns only when a pause is cancelled (the runtime is shutting down). `cycle` is called from this
/// coroutine only, one call at a time.
/// Example: run_task_cycles("rule sync", cycle, 10s) logs "rule sync cycle failed: std::bad_alloc" for
/// a cycle that ran out of memory and tries again 10 s later.
boost::asio::awaitable<void> run_task_cycles(std::string_view task, TaskCycle cycle,
                                             std::chrono::milliseconds after_failure);

}  // namespace velkor::cloud
