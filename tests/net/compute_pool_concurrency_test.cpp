// Work handed to the compute pool from several event loops at once, before and after the pool's
// threads have gone idle and given their heap memory back.
#include "src/net/compute_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
using velkor::platform::run_on_compute_pool;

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

TEST(ComputePool, WorkFromManyLoopsBeforeAndAfterTheThreadsGoIdle) {
  hand_work_from_every_loop();
  // Past the idle time, every pool thread that worked gives its heap back; work then runs as before.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  hand_work_from_every_loop();
}

}  // namespace
