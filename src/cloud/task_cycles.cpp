#include "src/cloud/task_cycles.hpp"

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/log/exception_what.hpp"
#include "src/log/logging.hpp"

namespace velkor::cloud {
namespace net = boost::asio;
namespace {

// Logging can itself run out of memory: then the failure goes unlogged, and the task still goes on.
void log_cycle_failure(std::string_view task, const std::exception_ptr& error) noexcept {
  try {
    const auto what = log::exception_what(error);
    log::log_event(spdlog::level::err, log::kProgramTarget,
                        std::string(task) + " cycle failed: " + what.value_or("unknown exception"));
  } catch (...) {
  }
}

}  // namespace

boost::asio::awaitable<void> run_task_cycles(std::string_view task, TaskCycle cycle,
                                             std::chrono::milliseconds after_failure) {
  const std::string name(task);  // the caller's text need not outlive the first suspension
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    std::chrono::milliseconds pause = after_failure;
    std::exception_ptr failure;
    try {
      pause = co_await cycle();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) log_cycle_failure(name, failure);
    failure = nullptr;  // frees what the exception held before the pause
    if (pause.count() <= 0) continue;
    timer.expires_after(pause);
    const auto [ec] = co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    if (ec) co_return;  // cancelled: the runtime is shutting down
  }
}

}  // namespace velkor::cloud
