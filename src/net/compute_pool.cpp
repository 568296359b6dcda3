#include "src/net/compute_pool.hpp"

#include "src/net/memory_release.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace velkor::platform {
namespace {

// How long a pool thread that has worked waits for more before it gives its free heap back: long
// enough that the scans of a burst reuse each other's pages.
constexpr std::chrono::seconds kIdleBeforeRelease{1};

// Threads sharing one queue (an io_context run by all of them), each releasing its heap when idle.
class ComputePool {
 public:
  explicit ComputePool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  ComputePool(const ComputePool&) = delete;
  ComputePool& operator=(const ComputePool&) = delete;

  // Work still queued is dropped, as at the end of the process.
  ~ComputePool() {
    work_.reset();
    context_.stop();
    for (std::thread& thread : threads_) thread.join();
  }

  [[nodiscard]] net::io_context::executor_type executor() noexcept { return context_.get_executor(); }

 private:
  void run() {
    // On Linux the nice value of PRIO_PROCESS with a thread id belongs to that thread alone; a
    // refusal by the system is ignored (the work runs at normal priority then).
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    // A thread with nothing to give back waits without a time limit, so an idle pool never wakes.
    bool worked = false;
    while (!context_.stopped()) {
      if ((worked ? context_.run_one_for(kIdleBeforeRelease) : context_.run_one()) != 0) {
        worked = true;
      } else if (worked) {
        release_memory_now();
        worked = false;
      }
    }
  }

  net::io_context context_;
  net::executor_work_guard<net::io_context::executor_type> work_{context_.get_executor()};
  std::vector<std::thread> threads_;
};

}  // namespace

std::size_t compute_pool_threads() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return std::max<std::size_t>(1, online > 0 ? static_cast<std::size_t>(online) / 2 : 1);
}

net::io_context::executor_type compute_pool() {
  // Created on first use (thread-safe), so a process that never scans a large text starts no thread.
  static ComputePool pool{compute_pool_threads()};
  return pool.executor();
}

}  // namespace velkor::platform
