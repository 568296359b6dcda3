#pragma once
// A process-wide pool of threads for work that blocks (libcurl transfers), and run_blocking, which
// awaits such work from a coroutine without blocking the coroutine's thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace velkor::platform {

namespace net = boost::asio;

// Most threads the process-wide blocking pool starts.
inline constexpr std::size_t kMaxBlockingThreads = 512;
// How long a thread of the process-wide pool waits idle for new work before it ends.
inline constexpr std::chrono::milliseconds kBlockingThreadKeepAlive{10'000};

// A move-only unit of work for BlockingPool. Running it must not throw.
class BlockingTask {
 public:
  BlockingTask() = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, BlockingTask>)
  explicit BlockingTask(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

  // Runs the work once. Precondition: the task holds work.
  void operator()() { impl_->run(); }
  explicit operator bool() const noexcept { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : f_(std::move(f)) {}
    explicit Impl(const F& f) : f_(f) {}
    void run() override { f_(); }
    F f_;
  };
  std::unique_ptr<Base> impl_;
};

// A thread pool that grows on demand: submitting work wakes an idle thread when one is free and starts
// a new thread otherwise, up to `max_threads`; beyond that, work waits in a FIFO queue for the next
// thread that finishes. A thread that stays idle for `keep_alive` ends, so the pool shrinks again.
//
// Thread-safety: every member may be called from any thread at once.
// Lifetime: threads share the pool's state, so destroying the pool never waits; threads that are still
// running work finish it and then end (queued work is still run first).
class BlockingPool {
 public:
  // Options (defaults of the process-wide pool): max_threads 512, keep_alive 10 s. max_threads >= 1.
  BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `task` and makes sure a thread will run it. Should no thread exist and none be startable
  // (the system refuses to create threads), the queued work runs on the calling thread instead, so it
  // is never lost. Never throws except std::bad_alloc.
  void submit(BlockingTask task);

  // Threads currently alive (busy or idle); a snapshot for diagnostics and tests.
  [[nodiscard]] std::size_t thread_count() const;

 private:
  struct State;
  static void work_loop(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The process-wide blocking pool (512 threads at most), created on first use and never destroyed.
// Thread-safe.
[[nodiscard]] BlockingPool& blocking_pool();

namespace detail {

template <class R>
struct BlockingSignature {
  using type = void(std::exception_ptr, std::optional<R>);
};
template <>
struct BlockingSignature<void> {
  using type = void(std::exception_ptr);
};

}  // namespace detail

// Runs `f()` on the process-wide blocking pool and resumes the awaiting coroutine on its own executor
// with f's result. An exception thrown by `f` is rethrown in the coroutine. The work counts as
// outstanding work of the coroutine's execution context until the coroutine has been resumed, so the
// context (an io_context) must outlive the call. The call cannot be cancelled: once started, `f` runs
// to its end.
//
// Example: `auto work = [path] { return read_file_blocking(path); };
//           std::string s = co_await run_blocking(std::move(work));`
// g++ 12 miscompiles a lambda with captures, or a braced aggregate, created inside a co_await
// expression: its members are copied bitwise and later destroyed twice. Build such a lambda in a named
// variable first, as above (captures that are only references or plain values are unaffected).
//
// Thread-safety: any number of coroutines may call it at once; `f` runs on some pool thread.
template <class F>
  requires std::is_invocable_v<F&> && (!std::is_reference_v<std::invoke_result_t<F&>>)
net::awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  using Signature = typename detail::BlockingSignature<R>::type;

  auto initiation = [](auto handler, F work) {
    auto guard = net::make_work_guard(net::get_associated_executor(handler));
    blocking_pool().submit(BlockingTask(
        [work = std::move(work), handler = std::move(handler), guard = std::move(guard)]() mutable {
          std::exception_ptr error;
          auto executor = guard.get_executor();
          if constexpr (std::is_void_v<R>) {
            try {
              work();
            } catch (...) {
              error = std::current_exception();
            }
            net::dispatch(executor, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
          } else {
            std::optional<R> value;
            try {
              value.emplace(work());
            } catch (...) {
              error = std::current_exception();
            }
            net::dispatch(executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
              std::move(handler)(error, std::move(value));
            });
          }
          guard.reset();
        }));
  };

  if constexpr (std::is_void_v<R>) {
    co_await net::async_initiate<const net::use_awaitable_t<>&, Signature>(std::move(initiation),
                                                                           net::use_awaitable, std::move(f));
  } else {
    std::optional<R> value = co_await net::async_initiate<const net::use_awaitable_t<>&, Signature>(
        std::move(initiation), net::use_awaitable, std::move(f));
    co_return std::move(*value);
  }
}

}  // namespace velkor::platform
