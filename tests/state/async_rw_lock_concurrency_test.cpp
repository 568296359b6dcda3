#include "src/state/async_rw_lock.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace velkor::state {
namespace {

// Runs `ctx` on `threads` threads until it runs out of work (or a generous safety bound passes, so a
// deadlock fails the test instead of hanging it).
void run_on_threads(net::io_context& ctx, int threads) {
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&ctx] { ctx.run_for(std::chrono::seconds(30)); });
  }
  for (auto& thread : pool) thread.join();
}

net::awaitable<void> yield() {
  co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
}

class Recorder {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Spawns `task`, counting it as finished and recording anything it throws.
void spawn(net::io_context& ctx, net::awaitable<void> task, std::atomic<int>& finished,
           Recorder& errors) {
  net::co_spawn(ctx, std::move(task), [&finished, &errors](std::exception_ptr error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        errors.add(e.what());
      }
    }
    ++finished;
  });
}

TEST(AsyncRwLockConcurrency, GrantsInRequestOrderAndGroupsReaders) {
  net::io_context ctx;
  AsyncRwLock lock;
  Recorder log;
  Recorder errors;
  std::atomic<int> finished{0};
  std::atomic<int> entered{0};
  std::atomic<int> group_inside{0};

  auto participant = [&](std::string name, bool exclusive, bool grouped) -> net::awaitable<void> {
    auto hold = [&]() -> net::awaitable<void> {
      log.add(name + " in");
      ++entered;
      if (grouped) {
        // Both readers of the group must hold the lock at once, or this waits until the bound.
        ++group_inside;
        while (group_inside.load() < 2) co_await yield();
      }
      for (int i = 0; i < 20; ++i) co_await yield();
      log.add(name + " out");
    };
    if (exclusive) {
      auto guard = co_await lock.write();
      co_await hold();
    } else {
      auto guard = co_await lock.read();
      co_await hold();
    }
  };

  // While a reader holds the lock: a writer queues, then two readers and another writer arrive.
  // The readers must not join the holding reader ahead of the waiting writer.
  auto driver = [&]() -> net::awaitable<void> {
    auto first = co_await lock.read();
    struct Request {
      const char* name;
      bool exclusive;
      bool grouped;
    };
    const Request requests[] = {
        {"W1", true, false}, {"R2", false, true}, {"R3", false, true}, {"W2", true, false}};
    std::size_t requested = 0;
    for (const Request& r : requests) {
      spawn(ctx, participant(r.name, r.exclusive, r.grouped), finished, errors);
      ++requested;
      // Wait until this request is queued (or, wrongly, granted) before making the next one.
      while (lock.waiting() + static_cast<std::size_t>(entered.load()) < requested) {
        co_await yield();
      }
    }
    log.add("R0 out");
  };
  spawn(ctx, driver(), finished, errors);
  run_on_threads(ctx, 4);

  ASSERT_EQ(finished.load(), 5);
  EXPECT_EQ(errors.entries(), std::vector<std::string>{});
  std::vector<std::string> entries = log.entries();
  ASSERT_EQ(entries.size(), 9u);
  const std::vector<std::string> head(entries.begin(), entries.begin() + 3);
  EXPECT_EQ(head, (std::vector<std::string>{"R0 out", "W1 in", "W1 out"}));
  std::vector<std::string> group_in(entries.begin() + 3, entries.begin() + 5);
  std::vector<std::string> group_out(entries.begin() + 5, entries.begin() + 7);
  std::sort(group_in.begin(), group_in.end());
  std::sort(group_out.begin(), group_out.end());
  EXPECT_EQ(group_in, (std::vector<std::string>{"R2 in", "R3 in"}));
  EXPECT_EQ(group_out, (std::vector<std::string>{"R2 out", "R3 out"}));
  EXPECT_EQ(entries[7], "W2 in");
  EXPECT_EQ(entries[8], "W2 out");
}

TEST(AsyncRwLockConcurrency, WritersExcludeEveryoneUnderLoad) {
  net::io_context ctx;
  AsyncRwLock lock;
  Recorder errors;
  std::atomic<int> finished{0};
  std::atomic<int> readers_inside{0};
  std::atomic<int> writers_inside{0};
  std::atomic<int> violations{0};
  // Plain data: written under the write guard, read under the read guard, so ThreadSanitizer
  // reports any access that the lock fails to order.
  long shared_value = 0;
  constexpr int kTasks = 24;
  constexpr int kRounds = 150;

  auto task = [&](int id) -> net::awaitable<void> {
    for (int round = 0; round < kRounds; ++round) {
      if ((id + round) % 4 == 0) {
        auto guard = co_await lock.write();
        if (writers_inside.fetch_add(1) != 0 || readers_inside.load() != 0) ++violations;
        ++shared_value;
        co_await yield();
        writers_inside.fetch_sub(1);
      } else {
        auto guard = co_await lock.read();
        readers_inside.fetch_add(1);
        if (writers_inside.load() != 0) ++violations;
        const long seen = shared_value;
        co_await yield();
        if (shared_value != seen) ++violations;
        readers_inside.fetch_sub(1);
      }
    }
  };
  for (int id = 0; id < kTasks; ++id) spawn(ctx, task(id), finished, errors);
  run_on_threads(ctx, 4);

  ASSERT_EQ(finished.load(), kTasks);
  EXPECT_EQ(errors.entries(), std::vector<std::string>{});
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(shared_value, kTasks * kRounds / 4);
  EXPECT_EQ(lock.waiting(), 0u);
}

}  // namespace
}  // namespace velkor::state
