#include "src/runtime/compute_pool.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace velkor::runtime {
namespace {

// Threads taking jobs from one queue. Each thread records the home of the job it runs, so that a
// home that goes away can wait for exactly its own jobs.
class ComputePool {
 public:
  explicit ComputePool(std::size_t threads) : running_(threads, nullptr) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { run(i); });
  }
  ComputePool(const ComputePool&) = delete;
  ComputePool& operator=(const ComputePool&) = delete;

  // At the end of the process: running jobs finish, queued ones are dropped.
  ~ComputePool() {
    {
      std::lock_guard lock{mutex_};
      stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void submit(std::unique_ptr<detail::PoolJob> job) {
    {
      std::lock_guard lock{mutex_};
      queue_.push_back(std::move(job));
    }
    queued_.notify_one();
  }

  // Drops the queued jobs of `home`, then waits until none of its jobs runs.
  void cancel_and_wait(const net::execution_context& home) {
    std::vector<std::unique_ptr<detail::PoolJob>> dropped;
    {
      std::lock_guard lock{mutex_};
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (&(*it)->home() == &home) {
          dropped.push_back(std::move(*it));
          it = queue_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Destroyed outside the lock: each holds a suspended coroutine, whose frame goes with it.
    dropped.clear();
    std::unique_lock lock{mutex_};
    finished_.wait(lock, [&] { return std::find(running_.begin(), running_.end(), &home) == running_.end(); });
  }

 private:
  void run(std::size_t index) {
    // On Linux the nice value of PRIO_PROCESS with a thread id belongs to that thread alone; a
    // refusal by the system is ignored (the work runs at normal priority then).
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    for (;;) {
      std::unique_ptr<detail::PoolJob> job;
      {
        std::unique_lock lock{mutex_};
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        running_[index] = &job->home();
      }
      job->run();
      // The job holds work on its home (a tracked executor): it goes before the home may.
      job.reset();
      {
        std::lock_guard lock{mutex_};
        running_[index] = nullptr;
      }
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<std::unique_ptr<detail::PoolJob>> queue_;
  std::vector<const net::execution_context*> running_;  // per thread: the home of its job, or null
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

ComputePool& pool() {
  // Created on first use (thread-safe), so a process that never scans a large text starts no thread.
  static ComputePool instance{compute_pool_threads()};
  return instance;
}

// Registered in every context that hands work to the pool. A context shuts its services down in the
// reverse order of their creation, and its scheduler (created with it) last: so the pool's jobs for
// the context end while its queue, its reactor and its work count still exist, and a result posted
// meanwhile is destroyed with the context's other handlers.
class PoolWorkOfContext final : public net::execution_context::service {
 public:
  using key_type = PoolWorkOfContext;
  static inline net::execution_context::id id;

  explicit PoolWorkOfContext(net::execution_context& context) : service{context} {}

 private:
  void shutdown() override { pool().cancel_and_wait(context()); }
};

}  // namespace

std::size_t compute_pool_threads() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return std::max<std::size_t>(1, online > 0 ? static_cast<std::size_t>(online) / 2 : 1);
}

namespace detail {

void submit(std::unique_ptr<PoolJob> job) {
  ComputePool& instance = pool();
  (void)net::use_service<PoolWorkOfContext>(job->home());
  instance.submit(std::move(job));
}

}  // namespace detail

}  // namespace velkor::runtime
