// Work handed to the compute pool from several event loops at once; a loop destroyed while the pool
// holds its work.
#include "src/runtime/compute_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
using velkor::runtime::run_on_compute_pool;

constexpr int kLoops = 4;
constexpr int kTasksPerLoop = 40;

// Runs kTasksPerLoop coroutines on each of kLoops one-thread loops; each hands a computation (every
// fifth one throws) to the pool and checks the result and that it resumed on its own loop's thread.
void hand_work_from_every_loop() {
  std::atomic<int> right{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int loop = 0; loop < kLoops; ++loop) {
    threads.emplace_back([&, loop] {
      net::io_context context{1};
      const auto home = std::this_thread::get_id();
      for (int task = 0; task < kTasksPerLoop; ++task) {
        const int n = 1000 * loop + task;
        net::co_spawn(
            context,
            [&, n, home]() -> net::awaitable<void> {
              try {
                const long sum = co_await run_on_compute_pool([n] {
                  if (n % 5 == 0) throw std::runtime_error("refused " + std::to_string(n));
                  std::vector<char> scratch(256 * 1024, static_cast<char>(n));  // heap work on the pool thread
                  return std::accumulate(scratch.begin(), scratch.begin() + 10, 0L) + n;
                });
                const bool ok = sum == 10L * static_cast<char>(n) + n && n % 5 != 0;
                (ok && std::this_thread::get_id() == home ? right : wrong)++;
              } catch (const std::runtime_error& e) {
                const bool ok = std::string(e.what()) == "refused " + std::to_string(n);
                (ok && std::this_thread::get_id() == home ? right : wrong)++;
              }
            },
            net::detached);
      }
      context.run();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(right.load(), kLoops * kTasksPerLoop);
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ComputePool, WorkFromManyLoopsResumesOnEachLoopWithItsResult) { hand_work_from_every_loop(); }

// A loop's context destroyed while its jobs run on every pool thread and one more waits behind them:
// the destruction drops the waiting job (it never runs) and waits for the running ones, and every
// coroutine is destroyed with the context. Another loop's job, queued meanwhile, still runs.
TEST(ComputePool, DestroyingALoopWaitsForItsRunningWorkAndDropsItsQueuedWork) {
  const std::size_t threads = velkor::runtime::compute_pool_threads();
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t started = 0;
  std::atomic<int> frames{0};
  bool queued_dropped = false;  // the pool let go of the queued job
  std::atomic<bool> queued_ran{false};
  std::atomic<bool> other_ran{false};
  struct Frame {
    ~Frame() {
      std::lock_guard lock{mutex};
      --count;
      changed.notify_all();
    }
    std::atomic<int>& count;
    std::mutex& mutex;
    std::condition_variable& changed;
  };
  // Occupies one pool thread until the pool has let go of the queued job (10 s at most).
  auto hold = [&] {
    std::unique_lock lock{mutex};
    ++started;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds{10}, [&] { return queued_dropped; });
    return 0;
  };

  auto doomed = std::make_unique<net::io_context>(1);
  for (std::size_t i = 0; i < threads; ++i) {
    net::co_spawn(*doomed, [&]() -> net::awaitable<void> {
      ++frames;
      Frame frame{frames, mutex, changed};
      co_await run_on_compute_pool(hold);
      ADD_FAILURE() << "resumed on a destroyed context";
    }, net::detached);
  }
  net::co_spawn(*doomed, [&]() -> net::awaitable<void> {
    ++frames;
    Frame frame{frames, mutex, changed};
    // Its last copy goes with the job: that marks the job dropped.
    std::shared_ptr<bool> job_mark{&queued_dropped, [&](bool* dropped) {
      std::lock_guard lock{mutex};
      *dropped = true;
      changed.notify_all();
    }};
    auto work = [&, mark = std::move(job_mark)] { return queued_ran = true; };
    co_await run_on_compute_pool(std::move(work));
    ADD_FAILURE() << "resumed on a destroyed context";
  }, net::detached);
  doomed->poll();  // every coroutine hands its job to the pool
  {
    std::unique_lock lock{mutex};
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds{10}, [&] { return started == threads; }));
  }
  net::io_context other{1};
  net::co_spawn(other, [&]() -> net::awaitable<void> {
    other_ran = co_await run_on_compute_pool([] { return true; });
  }, net::detached);
  other.poll();

  doomed.reset();  // drops the queued job, then waits for the held ones
  EXPECT_EQ(frames.load(), 0);
  EXPECT_FALSE(queued_ran.load());
  other.run();
  EXPECT_TRUE(other_ran.load());
}

}  // namespace
