// The compute pool: a few threads for long CPU work (scans of large texts), so that the event loops
// keep answering short requests meanwhile.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace velkor::platform {

namespace net = boost::asio;

/// Threads of the compute pool: half the online processors, at least one.
[[nodiscard]] std::size_t compute_pool_threads();

/// The executor of the process's compute pool, created on first use with compute_pool_threads()
/// threads. Work queues when every thread is busy. The threads run at a lower scheduling priority
/// (nice 10), so that the event loops win the processors from long scans. A thread that has worked
/// and then waited a second for more gives its free heap memory back (release_memory_now).
/// Thread-safe.
[[nodiscard]] net::io_context::executor_type compute_pool();

/// Runs `work()` on the compute pool and resumes the awaiting coroutine on its own executor with
/// the result, or with the exception `work` threw. Not cancellable: once queued, `work` runs to its
/// end. `work` must be movable; its result type must be default-constructible and movable.
template <class Work>
net::awaitable<std::invoke_result_t<Work&>> run_on_compute_pool(Work work) {
  using Result = std::invoke_result_t<Work&>;
  return net::async_initiate<const net::use_awaitable_t<>&, void(std::exception_ptr, Result)>(
      [](auto handler, Work work) {
        // Tracked, so that the caller's loop does not run out of work while the pool computes.
        auto home = net::prefer(net::get_associated_executor(handler), net::execution::outstanding_work.tracked);
        net::post(compute_pool(), [handler = std::move(handler), work = std::move(work), home]() mutable {
          std::exception_ptr error;
          std::optional<Result> result;
          try {
            result.emplace(work());
          } catch (...) {
            error = std::current_exception();
          }
          net::post(home, [handler = std::move(handler), error, result = std::move(result)]() mutable {
            std::move(handler)(error, result ? std::move(*result) : Result{});
          });
        });
      },
      net::use_awaitable, std::move(work));
}

/// run_on_compute_pool(work) when `on_pool`, else `work()` in place on the caller's thread: the
/// choice each caller makes from the size of what `work` handles. The same requirements on `work`.
template <class Work>
net::awaitable<std::invoke_result_t<Work&>> run_on_compute_pool_if(bool on_pool, Work work) {
  if (!on_pool) co_return work();
  co_return co_await run_on_compute_pool(std::move(work));
}

}  // namespace velkor::platform
