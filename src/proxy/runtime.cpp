#include "src/proxy/runtime.hpp"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "src/platform/environment.hpp"
#include "src/platform/process.hpp"

namespace velkor::proxy {

std::optional<std::size_t> worker_count(const std::optional<std::string>& value) {
  if (!value) {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
  }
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
  const auto workers = worker_count(platform::read_env("VELKOR_WORKER_THREADS"));
  if (!workers) {
    platform::write_stderr("VELKOR_WORKER_THREADS must be a positive whole number (for example 4).\n");
    platform::exit_now(2);
  }
  try {
    boost::asio::io_context context(static_cast<int>(*workers));
    auto work = boost::asio::make_work_guard(context);
    std::vector<std::thread> threads;
    threads.reserve(*workers);
    for (std::size_t i = 0; i < *workers; ++i) threads.emplace_back([&context] { context.run(); });

    std::promise<std::exception_ptr> done;
    auto finished = done.get_future();
    boost::asio::co_spawn(context, std::move(task),
                          [&done](std::exception_ptr error) { done.set_value(error); });
    if (const auto error = finished.get()) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        platform::write_stderr(std::string("main task failed: ") + e.what() + "\n");
      } catch (...) {
        platform::write_stderr("main task failed\n");
      }
      std::abort();
    }
    work.reset();
    context.stop();
    for (auto& thread : threads) thread.join();
  } catch (const std::exception& e) {
    platform::write_stderr(std::string("Failed building the Runtime: ") + e.what() + "\n");
    std::abort();
  }
}

}  // namespace velkor::proxy
