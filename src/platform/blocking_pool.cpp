#include "src/platform/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace velkor::platform {

struct BlockingPool::State {
  State(std::size_t max, std::chrono::milliseconds keep) : max_threads(max), keep_alive(keep) {}

  const std::size_t max_threads;
  const std::chrono::milliseconds keep_alive;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<BlockingTask> queue;  // guarded by mutex
  std::size_t threads = 0;         // alive threads; guarded by mutex
  std::size_t idle = 0;            // threads waiting on `wake`; guarded by mutex
  bool stopping = false;           // the owning pool is gone; guarded by mutex
};

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>(max_threads == 0 ? 1 : max_threads, keep_alive)) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
}

void BlockingPool::submit(BlockingTask task) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.queue.push_back(std::move(task));
  const bool wake_one = s.idle > 0;
  // Every queued task needs a thread that will take it: the idle ones, or a new one.
  const bool start_one = s.queue.size() > s.idle && s.threads < s.max_threads;
  if (start_one) ++s.threads;
  lock.unlock();

  if (wake_one) s.wake.notify_one();
  if (!start_one) return;
  try {
    std::thread(&BlockingPool::work_loop, state_).detach();
    return;
  } catch (const std::system_error&) {
    // The system refused a new thread: fall through and account for it below.
  }
  lock.lock();
  --s.threads;
  if (s.threads > 0) return;  // a live thread will reach the queued work
  std::deque<BlockingTask> orphaned;
  orphaned.swap(s.queue);
  lock.unlock();
  for (BlockingTask& t : orphaned) t();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

void BlockingPool::work_loop(std::shared_ptr<State> state) {
  State& s = *state;
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (!s.queue.empty()) {
      BlockingTask task = std::move(s.queue.front());
      s.queue.pop_front();
      lock.unlock();
      task();
      task = BlockingTask();  // release what the work captured before taking the lock again
      lock.lock();
      continue;
    }
    if (s.stopping) break;
    ++s.idle;
    const bool woken =
        s.wake.wait_for(lock, s.keep_alive, [&s] { return !s.queue.empty() || s.stopping; });
    --s.idle;
    if (!woken) break;  // idle for keep_alive: end this thread
  }
  --s.threads;
}

BlockingPool& blocking_pool() {
  // Never destroyed: threads blocked in transfers may outlive main.
  static BlockingPool* const pool = new BlockingPool(kMaxBlockingThreads, kBlockingThreadKeepAlive);
  return *pool;
}

}  // namespace velkor::platform
