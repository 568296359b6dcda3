// Building the runtime: a worker thread the system refuses ends the process with the runtime message;
// stopping it while the compute pool holds work of its loops.
#include "src/proxy/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "src/runtime/compute_pool.hpp"

namespace velkor::proxy {
namespace {

boost::asio::awaitable<void> nothing() { co_return; }

TEST(RuntimeDeathTest, AWorkerThreadThatCannotStartEndsTheProcessWithTheCause) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first worker starts and runs; the second is refused, as the system does at its thread limit.
  const auto run_with_refused_second_worker = [] {
    ::setenv("VELKOR_WORKER_THREADS", "2", 1);
    int started = 0;
    run_main_task(nothing(), [&started](std::function<void()> work) {
      if (++started > 1) throw std::system_error{EAGAIN, std::generic_category()};
      return std::thread{std::move(work)};
    });
  };
  EXPECT_DEATH(run_with_refused_second_worker(), "Failed building the Runtime: Resource temporarily unavailable");
}

TEST(Runtime, RunsTheTaskOnTheGivenWorkers) {
  ::setenv("VELKOR_WORKER_THREADS", "3", 1);
  int started = 0;
  bool ran = false;
  run_main_task([](bool& flag) -> boost::asio::awaitable<void> {
    flag = true;
    co_return;
  }(ran),
                [&started](std::function<void()> work) {
                  ++started;
                  return std::thread{std::move(work)};
                });
  ::unsetenv("VELKOR_WORKER_THREADS");
  EXPECT_TRUE(ran);
  EXPECT_EQ(started, 3);
}

// Stopping the runtime while the compute pool holds work of one of its loops: every pool thread runs
// a job of that loop and one more job waits behind them. The queued job must never run, the running
// ones must end before their loop is destroyed, and every coroutine that waited for the pool goes
// with the loops. (A scan that outlived the runtime used to post its result into a destroyed loop.)
TEST(Runtime, StopsWhileTheComputePoolHoldsWorkOfItsLoops) {
  namespace net = boost::asio;
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t frames = 0;  // coroutines alive
    std::size_t running = 0;
    std::size_t finished = 0;
    bool queued_created = false;
    bool queued_job_dropped = false;  // the pool let go of the queued job
    bool queued_job_ran = false;
  };
  struct Frame {
    Frame(Shared& s, bool queued) : shared{s}, queued{queued} {
      std::lock_guard lock{shared.mutex};
      ++shared.frames;
      shared.queued_created = shared.queued_created || queued;
    }
    ~Frame() {
      std::lock_guard lock{shared.mutex};
      --shared.frames;
      shared.changed.notify_all();
    }
    Shared& shared;
    bool queued;
  };
  Shared shared;
  const std::size_t busy = runtime::compute_pool_threads();

  // Holds a pool thread, as a long scan does, until the pool has let go of the queued job (10 s at
  // most); then reads the text that its coroutine's frame owns.
  const auto scan_on_pool = [](Shared& s) -> net::awaitable<void> {
    Frame frame{s, false};
    const std::string text(4096, 'x');  // longer than the short-string buffer
    const std::size_t size = co_await runtime::run_on_compute_pool([&s, &text] {
      std::unique_lock lock{s.mutex};
      ++s.running;
      s.changed.notify_all();
      s.changed.wait_for(lock, std::chrono::seconds{10}, [&] { return s.queued_job_dropped; });
      ++s.finished;
      return text.size();
    });
    ADD_FAILURE() << "resumed after the runtime stopped (" << size << ")";
  };
  const auto queued_on_pool = [](Shared& s) -> net::awaitable<void> {
    Frame frame{s, true};
    // Its last copy goes with the job: that marks the job dropped.
    std::shared_ptr<Shared> job_mark{&s, [](Shared* shared) {
      std::lock_guard lock{shared->mutex};
      shared->queued_job_dropped = true;
      shared->changed.notify_all();
    }};
    auto work = [&s, mark = std::move(job_mark)] {
      std::lock_guard lock{s.mutex};
      return s.queued_job_ran = true;
    };
    co_await runtime::run_on_compute_pool(std::move(work));
    ADD_FAILURE() << "resumed after the runtime stopped";
  };
  const auto main_task = [](Shared& s, std::size_t busy, auto scan_on_pool,
                            auto queued_on_pool) -> net::awaitable<void> {
    const auto loop = runtime::EventLoops::placer(co_await net::this_coro::executor)();
    for (std::size_t i = 0; i < busy; ++i) net::co_spawn(loop, scan_on_pool(s), net::detached);
    net::steady_timer timer{co_await net::this_coro::executor};
    const auto wait_until = [&](auto done) -> net::awaitable<void> {
      for (int i = 0; i < 10000 && !done(); ++i) {
        timer.expires_after(std::chrono::milliseconds{1});
        co_await timer.async_wait(net::use_awaitable);
      }
    };
    co_await wait_until([&] {
      std::lock_guard lock{s.mutex};
      return s.running == busy;
    });
    net::co_spawn(loop, queued_on_pool(s), net::detached);
    // Once its frame exists, its job is queued before its loop can stop.
    co_await wait_until([&] {
      std::lock_guard lock{s.mutex};
      return s.queued_created;
    });
  };

  ::setenv("VELKOR_WORKER_THREADS", "2", 1);
  run_main_task(main_task(shared, busy, scan_on_pool, queued_on_pool));
  ::unsetenv("VELKOR_WORKER_THREADS");
  std::lock_guard lock{shared.mutex};
  EXPECT_EQ(shared.running, busy);
  EXPECT_EQ(shared.finished, busy);
  EXPECT_FALSE(shared.queued_job_ran);
  EXPECT_EQ(shared.frames, 0u);
}

}  // namespace
}  // namespace velkor::proxy
