// The compute pool: a few threads for long CPU work (scans of large texts), so that the event loops
// keep answering short requests meanwhile.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace velkor::runtime {

namespace net = boost::asio;

/// Threads of the compute pool: half the online processors, at least one.
[[nodiscard]] std::size_t compute_pool_threads();

namespace detail {

// One piece of work queued on the compute pool, with the execution context its result goes back to
// (its home).
class PoolJob {
 public:
  explicit PoolJob(net::execution_context& home) noexcept : home_{&home} {}
  virtual ~PoolJob() = default;
  PoolJob(const PoolJob&) = delete;
  PoolJob& operator=(const PoolJob&) = delete;

  // Runs the work on a pool thread and posts its result to the home context.
  virtual void run() = 0;
  [[nodiscard]] net::execution_context& home() const noexcept { return *home_; }

 private:
  net::execution_context* home_;
};

// Queues `job` on the process's compute pool, created on first use with compute_pool_threads()
// threads running at nice 10 (the event loops win the processors from long scans). Work is taken in
// the order queued; it waits when every thread is busy.
//
// The pool's work never outlives its home: when the home context is destroyed, its jobs still
// queued are dropped (destroyed without running) and its running ones are waited for, before any of
// the context's own handlers or services go. A job's work must therefore not wait for its home's
// threads. Thread-safe.
void submit(std::unique_ptr<PoolJob> job);

// Runs `work`, then posts `handler(error, result)` to `home`.
template <class Handler, class Work, class Home>
class PoolJobOf final : public PoolJob {
 public:
  using Result = std::invoke_result_t<Work&>;

  PoolJobOf(Handler handler, Work work, Home home)
      : PoolJob{net::query(home, net::execution::context)},
        handler_{std::move(handler)},
        work_{std::move(work)},
        home_{std::move(home)} {}

  void run() override {
    std::exception_ptr error;
    std::optional<Result> result;
    try {
      result.emplace(work_());
    } catch (...) {
      error = std::current_exception();
    }
    net::post(home_, [handler = std::move(handler_), error, result = std::move(result)]() mutable {
      std::move(handler)(error, result ? std::move(*result) : Result{});
    });
  }

 private:
  Handler handler_;
  Work work_;
  Home home_;
};

}  // namespace detail

/// Runs `work()` on the compute pool and resumes the awaiting coroutine on its own executor with
/// the result, or with the exception `work` threw. Not cancellable: once a thread has taken it,
/// `work` runs to its end; when the coroutine's execution context is destroyed first, work not yet
/// taken never runs (see detail::submit). `work` must be movable; its result type must be
/// default-constructible and movable.
template <class Work>
net::awaitable<std::invoke_result_t<Work&>> run_on_compute_pool(Work work) {
  using Result = std::invoke_result_t<Work&>;
  return net::async_initiate<const net::use_awaitable_t<>&, void(std::exception_ptr, Result)>(
      [](auto handler, Work work) {
        // Tracked, so that the caller's loop does not run out of work while the pool computes.
        auto home = net::prefer(net::get_associated_executor(handler), net::execution::outstanding_work.tracked);
        detail::submit(std::make_unique<detail::PoolJobOf<decltype(handler), Work, decltype(home)>>(
            std::move(handler), std::move(work), std::move(home)));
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

}  // namespace velkor::runtime
