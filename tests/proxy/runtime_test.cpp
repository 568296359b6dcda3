// Building the runtime: a worker thread the system refuses ends the process with the runtime message.
#include "src/proxy/runtime.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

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

}  // namespace
}  // namespace velkor::proxy
