// Many concurrent client requests on several event loops at once, each loop with its own multi
// handles (also built with ThreadSanitizer).
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/runtime/event_loops.hpp"
#include "src/client/http_client.hpp"
#include "src/server/http_server.hpp"
#include "tests/server/http_test_support.hpp"

namespace velkor::client {
namespace {

// Answers with the request target after a short pause, so that transfers overlap; /slow takes 30 s.
std::shared_ptr<const server::Router> make_router() {
  auto router = std::make_shared<server::Router>();
  router->fallback([](http::HttpRequest request) -> net::awaitable<http::HttpResponse> {
    net::steady_timer timer{co_await net::this_coro::executor};
    timer.expires_after(request.target == "/slow" ? std::chrono::seconds{30} : std::chrono::milliseconds{2});
    co_await timer.async_wait(net::use_awaitable);
    co_return http::HttpResponse{200, {}, "at " + request.target};
  });
  return router;
}

ClientRequest get(const server::test::TestServer& server, const std::string& target) {
  ClientRequest request;
  request.url = server.url(target);
  request.timeout = std::chrono::seconds{60};  // turns a hang into a failure
  return request;
}

// `count` requests one after the other through one Client; counts right and wrong answers.
net::awaitable<void> client_sends(const server::test::TestServer& server, int loop, int count, std::atomic<int>& answered,
                                  std::atomic<int>& wrong) {
  Client client{co_await net::this_coro::executor};
  for (int i = 0; i < count; ++i) {
    const std::string target = "/client/" + std::to_string(loop) + "/" + std::to_string(i);
    ClientRequest request = get(server, target);
    auto answer = co_await client.send(std::move(request));
    ++(answer && answer->body == "at " + target ? answered : wrong);
  }
}

TEST(HttpClientConcurrency, ManyLoopsSendAtOnce) {
  ::setenv("no_proxy", "127.0.0.1", 1);
  server::test::TestServer server{make_router(), 2};
  constexpr int kLoops = 4;
  constexpr int kSendsEach = 30;
  constexpr int kClientSendsEach = 10;
  constexpr int kCancelledEach = 5;
  std::atomic<int> answered{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> wrong{0};

  struct Loop {
    net::io_context io;
    std::vector<net::cancellation_signal> signals{kCancelledEach};
    std::vector<std::thread> threads;
  };
  std::vector<std::unique_ptr<Loop>> loops;
  for (int l = 0; l < kLoops; ++l) {
    auto& loop = *loops.emplace_back(std::make_unique<Loop>());
    for (int i = 0; i < kSendsEach; ++i) {
      const std::string target = "/send/" + std::to_string(l) + "/" + std::to_string(i);
      net::co_spawn(loop.io, send(get(server, target)), [&, target](std::exception_ptr, ClientResult r) {
        ++(r && r->body == "at " + target ? answered : wrong);
      });
    }
    for (auto& signal : loop.signals) {
      net::co_spawn(loop.io, send(get(server, "/slow")),
                    net::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, ClientResult r) {
                      ++(!r && r.error().text.ends_with("cancelled") ? cancelled : wrong);
                    }));
    }
    net::co_spawn(loop.io, client_sends(server, l, kClientSendsEach, answered, wrong), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    // The last loop is run by two threads, as a context shared by several threads is.
    for (int t = 0; t < (l == kLoops - 1 ? 2 : 1); ++t) loop.threads.emplace_back([&loop] { loop.io.run(); });
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
  const int expected = kLoops * (kSendsEach + kClientSendsEach);
  while (answered.load() + wrong.load() < expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  for (auto& loop : loops) {
    net::post(loop->io, [&loop = *loop] {
      for (auto& signal : loop.signals) signal.emit(net::cancellation_type::terminal);
    });
  }
  for (auto& loop : loops) {
    for (auto& thread : loop->threads) thread.join();
  }
  EXPECT_EQ(answered.load(), expected);
  EXPECT_EQ(cancelled.load(), kLoops * kCancelledEach);
  EXPECT_EQ(wrong.load(), 0);
}

struct LimitCase {
  std::string target;
  std::chrono::milliseconds limit;
  bool answered;
};

// Sends every case at once on `ex` and checks each outcome: the answer, or a Send error at its limit.
void send_all_and_check(const server::test::TestServer& server, const net::any_io_executor& ex,
                        const std::vector<LimitCase>& cases) {
  std::mutex mutex;
  std::vector<std::optional<ClientResult>> results(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ClientRequest request = get(server, cases[i].target);
    request.timeout = cases[i].limit;
    net::co_spawn(ex, send(std::move(request)), [&, i](std::exception_ptr, ClientResult r) {
      std::lock_guard lock{mutex};
      results[i].emplace(std::move(r));
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
  auto all_done = [&] {
    std::lock_guard lock{mutex};
    return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
  };
  while (!all_done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  std::lock_guard lock{mutex};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].target + " " + std::to_string(cases[i].limit.count()) + " ms");
    ASSERT_TRUE(results[i].has_value()) << "no result within 20 s";
    const ClientResult& result = *results[i];
    if (cases[i].answered) {
      ASSERT_TRUE(result.has_value()) << result.error().text;
      EXPECT_EQ(result->body, "at " + cases[i].target);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, ClientErrorKind::Send) << result.error().text;
    }
  }
}

// On a loop of an EventLoops (one thread, no strand) the transfers share one libcurl timer, which
// libcurl moves both earlier and later: each transfer must still end at its own limit, and the
// answered ones must not wait for any. Alone, a limit comes due after libcurl's earlier connect
// timers; together, the limits overlap.
TEST(HttpClientConcurrency, TimeLimitsOnOneLoop) {
  ::setenv("no_proxy", "127.0.0.1", 1);
  server::test::TestServer server{make_router(), 1};
  runtime::EventLoops loops{1};
  loops.start([](std::function<void()> work) { return std::thread{std::move(work)}; });
  using std::chrono::milliseconds;
  {
    SCOPED_TRACE("alone");
    send_all_and_check(server, loops.executor(0), {{"/slow", milliseconds{400}, false}});
  }
  {
    SCOPED_TRACE("overlapping");
    send_all_and_check(server, loops.executor(0),
                       {{"/slow", milliseconds{600}, false},
                        {"/fast/1", std::chrono::seconds{20}, true},
                        {"/slow", milliseconds{150}, false},
                        {"/slow", milliseconds{300}, false},
                        {"/fast/2", std::chrono::seconds{20}, true}});
  }
  loops.stop();
}

}  // namespace
}  // namespace velkor::client
