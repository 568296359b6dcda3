/*
 * Builds the worker event loops from VELKOR_WORKER_THREADS, runs the main task on one loop and
 * blocks the calling thread until the task ends. A bad setting exits with status 2. A construction
 * failure or a failing task aborts after a message on standard error, so nothing is unwound. The
 * calling thread waits on a promise that the task's completion handler fulfils, and only then
 * stops the loops.
 */
#include "src/proxy/runtime.hpp"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <future>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "src/log/exception_what.hpp"
#include "src/platform/environment.hpp"
#include "src/runtime/event_loops.hpp"
#include "src/platform/process.hpp"

namespace velkor::proxy {
namespace {

// Ends the process at once with the runtime failure message. Nothing is unwound: threads already
// started may be running, and destroying them unjoined would end the process without the message.
[[noreturn]] void runtime_failed(std::string_view cause) {
  platform::write_stderr("Failed building the Runtime: " + std::string{cause} + "\n");
  std::abort();
}

// The text of the exception being handled.
std::string current_exception_text() {
  return log::exception_what(std::current_exception()).value_or("unknown error");
}

}  // namespace

std::optional<std::size_t> worker_count(const std::optional<std::string>& value) {
  if (!value) {
    // sysconf returns -1 when the count is unknown; both that and 0 fall back to one worker.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
  }
  // At most six digits keeps count below one million, so the multiplication below cannot overflow.
  // Example: "0012" gives 12, while "0" and "1000000" give nullopt.
  if (value->empty() || value->size() > 6) return std::nullopt;
  std::size_t count = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<std::size_t>(c - '0');
  }
  if (count == 0) return std::nullopt;
  return count;
}

void run_main_task(boost::asio::awaitable<void> task) {
  run_main_task(std::move(task), [](std::function<void()> work) { return std::thread{std::move(work)}; });
}

void run_main_task(boost::asio::awaitable<void> task, const ThreadStarter& start_thread) {
  const auto workers = worker_count(platform::read_env("VELKOR_WORKER_THREADS"));
  if (!workers) {
    platform::write_stderr("VELKOR_WORKER_THREADS must be a positive whole number (for example 4).\n");
    platform::exit_now(2);
  }
  std::optional<runtime::EventLoops> loops;
  try {
    loops.emplace(*workers);
  } catch (...) {
    runtime_failed(current_exception_text());
  }
  try {
    loops->start(start_thread);
  } catch (...) {
    runtime_failed(current_exception_text());
  }

  std::promise<std::exception_ptr> done;
  auto finished = done.get_future();
  // The handler runs on a loop thread; the promise carries the task's exception, or null, back to
  // this blocked thread.
  boost::asio::co_spawn(loops->next(), std::move(task), [&done](std::exception_ptr error) { done.set_value(error); });
  if (const auto error = finished.get()) {
    const auto what = log::exception_what(error);
    platform::write_stderr("main task failed" + (what ? ": " + *what : std::string()) + "\n");
    std::abort();
  }
  // Reached only when the task ended without an exception; every failure path before this exits or
  // aborts.
  loops->stop();
}

}  // namespace velkor::proxy
