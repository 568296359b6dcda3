#include "src/platform/blocking_pool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velkor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Far beyond what any step here takes; reaching it means the pool lost or starved work, and the test
// fails instead of hanging.
constexpr std::chrono::seconds kLimit{30};

// A count that threads lower and wait for with a deadline. Work that may outlive a failed test holds it
// through a shared_ptr, so giving up on a wait leaves nothing dangling.
class Countdown {
 public:
  explicit Countdown(int count) : left_(count) {}

  void count_down() {
    const std::lock_guard lock(mutex_);
    if (--left_ == 0) reached_zero_.notify_all();
  }

  // True once the count is zero; false if it is not by `deadline`.
  [[nodiscard]] bool wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return reached_zero_.wait_until(lock, deadline, [&] { return left_ <= 0; });
  }

  [[nodiscard]] bool wait_for(std::chrono::seconds limit) { return wait_until(Clock::now() + limit); }

 private:
  std::mutex mutex_;
  std::condition_variable reached_zero_;
  int left_;
};

// Runs `io` on `threads` threads until it runs out of work; false if work is still left after kLimit.
[[nodiscard]] bool run_on_threads(net::io_context& io, int threads) {
  std::vector<std::thread> runners;
  for (int i = 0; i < threads; ++i) runners.emplace_back([&io] { io.run_for(kLimit); });
  for (std::thread& t : runners) t.join();
  return io.stopped();
}

TEST(RunBlocking, ManyCallsRunAtOnceAndResumeOnTheCallersExecutor) {
  // Every task waits until all of them have started: they all get there only if the pool runs them at
  // the same time, each on its own thread.
  constexpr int kCalls = 64;
  struct Shared {
    Countdown started{kCalls};
    Clock::time_point deadline = Clock::now() + kLimit;
    std::atomic<int> gave_up{0};
  };
  auto shared = std::make_shared<Shared>();
  net::io_context io;
  std::atomic<int> resumed_on_io{0};
  std::atomic<int> sum{0};
  for (int i = 0; i < kCalls; ++i) {
    net::co_spawn(
        io,
        [&, shared, i]() -> net::awaitable<void> {
          auto work = [shared, i] {
            shared->started.count_down();
            if (!shared->started.wait_until(shared->deadline)) ++shared->gave_up;
            return i;
          };
          const int got = co_await run_blocking(std::move(work));
          if (io.get_executor().running_in_this_thread()) ++resumed_on_io;
          sum += got;
        },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
  }
  ASSERT_TRUE(run_on_threads(io, 4));
  EXPECT_EQ(shared->gave_up.load(), 0) << "the calls did not all run at once";
  EXPECT_EQ(sum.load(), kCalls * (kCalls - 1) / 2);
  EXPECT_EQ(resumed_on_io.load(), kCalls);
}

TEST(RunBlocking, PassesExceptionsVoidAndMoveOnlyResults) {
  net::io_context io;
  bool caught = false;
  bool void_ran = false;
  std::unique_ptr<int> moved;
  std::string captured;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        try {
          co_await run_blocking([]() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
          caught = std::string(e.what()) == "boom";
        }
        co_await run_blocking([&] { void_ran = true; });
        moved = co_await run_blocking([] { return std::make_unique<int>(7); });
        // Captured strings (short and long) arrive intact.
        auto join = [a = std::string("short"), b = std::string(100, 'x')] { return a + b; };
        captured = co_await run_blocking(std::move(join));
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run_for(kLimit);
  ASSERT_TRUE(io.stopped());
  EXPECT_TRUE(caught);
  EXPECT_TRUE(void_ran);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(*moved, 7);
  EXPECT_EQ(captured, "short" + std::string(100, 'x'));
}

// What the tasks of a pool test share with it: they may outlive a test that failed.
struct GatedRun {
  explicit GatedRun(int tasks) : first_four_started(4), all_done(tasks) {}

  // Opens the gate the tasks wait at (once).
  void open() {
    const std::lock_guard lock(mutex);
    opened = true;
    gate.notify_all();
  }
  void wait_at_gate() {
    std::unique_lock lock(mutex);
    gate.wait(lock, [&] { return opened; });
  }

  Countdown first_four_started;
  Countdown all_done;
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  std::mutex mutex;
  std::condition_variable gate;
  bool opened = false;
};

// Opens the gate when the test ends, however it ends, so that no pool thread waits forever.
struct OpenAtEnd {
  std::shared_ptr<GatedRun> run;
  ~OpenAtEnd() { run->open(); }
};

TEST(BlockingPool, GrowsToItsLimitThenQueues) {
  constexpr int kTasks = 20;
  BlockingPool pool(4, std::chrono::seconds(30));
  auto run = std::make_shared<GatedRun>(kTasks);
  const OpenAtEnd open_at_end{run};
  for (int i = 0; i < kTasks; ++i) {
    pool.submit(BlockingTask([run] {
      const int now = ++run->running;
      int seen = run->most_running.load();
      while (now > seen && !run->most_running.compare_exchange_weak(seen, now)) {
      }
      if (now <= 4) run->first_four_started.count_down();
      run->wait_at_gate();
      --run->running;
      run->all_done.count_down();
    }));
  }
  ASSERT_TRUE(run->first_four_started.wait_for(kLimit));
  EXPECT_EQ(pool.thread_count(), 4u);
  run->open();
  ASSERT_TRUE(run->all_done.wait_for(kLimit));
  EXPECT_EQ(run->most_running.load(), 4);
}

TEST(BlockingPool, QueuedWorkStillRunsWhenThePoolIsDestroyed) {
  auto run = std::make_shared<GatedRun>(4);
  const OpenAtEnd open_at_end{run};
  {
    BlockingPool pool(1, std::chrono::seconds(30));
    for (int i = 0; i < 4; ++i) {
      pool.submit(BlockingTask([run] {
        run->wait_at_gate();
        run->all_done.count_down();
      }));
    }
  }
  run->open();
  EXPECT_TRUE(run->all_done.wait_for(kLimit)) << "queued work was dropped with the pool";
}

TEST(BlockingPool, IdleThreadsEnd) {
  BlockingPool pool(8, std::chrono::milliseconds(1));
  auto done = std::make_shared<Countdown>(8);
  for (int i = 0; i < 8; ++i) pool.submit(BlockingTask([done] { done->count_down(); }));
  ASSERT_TRUE(done->wait_for(kLimit));
  const auto deadline = Clock::now() + kLimit;
  while (pool.thread_count() != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(pool.thread_count(), 0u);
}

}  // namespace
}  // namespace velkor::platform
