// EventLoops: one io_context per worker thread, each run by exactly one thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace velkor::runtime {

namespace net = boost::asio;

/// A fixed set of event loops: `count` io_contexts, each built with concurrency hint 1 (one thread
/// runs it, so its handlers never run at the same time and need no strand). Work is placed on a
/// loop with next() (round robin); a connection placed there stays there.
///
/// Lifetime: start() runs one thread per loop; the loops keep running, idle or not, until stop()
/// (or destruction), which stops every loop and joins its thread.
///
/// Thread-safety: next(), of() and stop() may be called from any thread; start() once, from one thread.
class EventLoops {
 public:
  /// Starts one thread that runs `work` and returns it; throws (std::system_error, as std::thread
  /// does) when the system cannot start a thread.
  using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

  /// Builds `count` (at least 1) loops. Throws boost::system::system_error when the system refuses
  /// an event queue (e.g. too many open files).
  explicit EventLoops(std::size_t count);
  ~EventLoops();
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  /// Starts one thread per loop with `start_thread`. Throws what `start_thread` throws; the threads
  /// already started keep running (stop() or the destructor ends them).
  void start(const ThreadStarter& start_thread);

  /// Stops every loop and joins the threads that run them. Idempotent; not from a loop's own thread.
  void stop();

  [[nodiscard]] std::size_t size() const { return loops_.size(); }
  /// The executor of loop `index` (< size()).
  [[nodiscard]] net::any_io_executor executor(std::size_t index) const;
  /// The executor of the next loop in round-robin order.
  [[nodiscard]] net::any_io_executor next();

  /// The EventLoops that owns the io_context behind `ex` (also through a strand of it), or nullptr
  /// when that context is not one of an EventLoops.
  [[nodiscard]] static EventLoops* of(const net::any_io_executor& ex);

  /// A function that places work: the next loop of the EventLoops behind `ex` (see of()), or `ex`
  /// itself when there is none.
  [[nodiscard]] static std::function<net::any_io_executor()> placer(const net::any_io_executor& ex);

 private:
  struct Loop {
    explicit Loop(EventLoops* owner);
    net::io_context context;
    net::executor_work_guard<net::io_context::executor_type> work;
  };

  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace velkor::runtime
