#include "src/platform/blocking_pool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velkor::platform {
namespace {

// Runs `io` on `threads` threads until it runs out of work.
void run_on_threads(net::io_context& io, int threads) {
  std::vector<std::thread> runners;
  for (int i = 0; i < threads; ++i) runners.emplace_back([&io] { io.run(); });
  for (std::thread& t : runners) t.join();
}

TEST(RunBlocking, ManyCallsRunAtOnceAndResumeOnTheCallersExecutor) {
  // Every task waits until all of them have started: this only finishes if the pool runs them all at
  // the same time, each on its own thread.
  constexpr int kCalls = 64;
  std::latch all_started(kCalls);
  net::io_context io;
  std::atomic<int> resumed_on_io{0};
  std::atomic<int> sum{0};
  for (int i = 0; i < kCalls; ++i) {
    net::co_spawn(
        io,
        [&, i]() -> net::awaitable<void> {
          const int got = co_await run_blocking([&, i] {
            all_started.arrive_and_wait();
            return i;
          });
          if (io.get_executor().running_in_this_thread()) ++resumed_on_io;
          sum += got;
        },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
  }
  run_on_threads(io, 4);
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
  io.run();
  EXPECT_TRUE(caught);
  EXPECT_TRUE(void_ran);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(*moved, 7);
  EXPECT_EQ(captured, "short" + std::string(100, 'x'));
}

TEST(BlockingPool, GrowsToItsLimitThenQueues) {
  constexpr int kTasks = 20;
  BlockingPool pool(4, std::chrono::seconds(30));
  std::latch first_four_started(4);
  std::latch all_done(kTasks);
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  for (int i = 0; i < kTasks; ++i) {
    pool.submit(BlockingTask([&] {
      const int now = ++running;
      int seen = most_running.load();
      while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
      }
      if (now <= 4) first_four_started.count_down();
      gate.wait();
      --running;
      all_done.count_down();
    }));
  }
  first_four_started.wait();
  EXPECT_EQ(pool.thread_count(), 4u);
  open_gate.set_value();
  all_done.wait();
  EXPECT_EQ(most_running.load(), 4);
}

TEST(BlockingPool, QueuedWorkStillRunsWhenThePoolIsDestroyed) {
  std::latch all_done(4);
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  {
    BlockingPool pool(1, std::chrono::seconds(30));
    for (int i = 0; i < 4; ++i) {
      pool.submit(BlockingTask([&] {
        gate.wait();
        all_done.count_down();
      }));
    }
  }
  open_gate.set_value();
  all_done.wait();
}

TEST(BlockingPool, IdleThreadsEnd) {
  BlockingPool pool(8, std::chrono::milliseconds(1));
  std::latch done(8);
  for (int i = 0; i < 8; ++i) pool.submit(BlockingTask([&] { done.count_down(); }));
  done.wait();
  for (int i = 0; i < 10'000 && pool.thread_count() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(pool.thread_count(), 0u);
}

}  // namespace
}  // namespace velkor::platform
