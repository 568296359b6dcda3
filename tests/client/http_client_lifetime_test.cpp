// How long an HTTP client exchange lives: cancelled, stalled beside others, kept by a Client, or cut
// short by its context going away.
#include "src/client/http_client.hpp"

#include "tests/client/http_client_test_support.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace velkor::client {
namespace {

using namespace client::client_test;
using ::testing::ElementsAre;

TEST_F(HttpClient, CancellingASendEndsItAndClosesItsConnection) {
  using namespace net::experimental::awaitable_operators;
  SilentServer silent;
  // A send cancelled through the slot bound to its co_spawn, and one that loses a race.
  for (const bool raced : {false, true}) {
    SCOPED_TRACE(raced ? "lost a race" : "cancellation slot");
    net::io_context io;
    net::cancellation_signal signal;
    net::steady_timer gate(io, net::steady_timer::time_point::max());
    std::optional<ClientResult> result;
    ClientRequest request = request_to(silent.url("/never"));
    request.timeout = std::chrono::seconds(60);  // turns a cancellation that does nothing into a failure
    auto race = [&gate, request]() -> net::awaitable<ClientResult> {
      ClientRequest copy = request;
      auto winner = co_await (send(std::move(copy)) || gate.async_wait(net::as_tuple(net::use_awaitable)));
      if (winner.index() == 0) co_return std::get<0>(std::move(winner));
      ClientError lost{ClientErrorKind::Send, "the race was lost", 0};
      co_return ClientResult(boost::system::in_place_error, std::move(lost));
    };
    auto done = [&](std::exception_ptr e, ClientResult r) {
      if (!e) result.emplace(std::move(r));
    };
    if (raced) {
      net::co_spawn(io, race(), done);
    } else {
      net::co_spawn(io, send(std::move(request)), net::bind_cancellation_slot(signal.slot(), done));
    }
    std::thread runner([&io] { io.run(); });
    const int round = raced ? 2 : 1;
    const bool sent = silent.wait_for_requests(round, std::chrono::seconds(10));
    net::post(io, [&] { raced ? (void)gate.cancel() : signal.emit(net::cancellation_type::terminal); });
    EXPECT_TRUE(sent);
    EXPECT_TRUE(silent.wait_for_closed(round, std::chrono::seconds(10)));
    runner.join();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().kind, ClientErrorKind::Send);
    if (!raced) {
      EXPECT_THAT(result->error().text, ::testing::EndsWith("failed: the request was cancelled"));
    }
  }
}

TEST_F(HttpClient, ManyStalledSendsDoNotHoldUpAnother) {
  constexpr int kStalled = 600;
  SilentServer silent;
  TestServer fast([](const Received&) { return Reply{ok_answer("fast")}; });
  net::io_context io;
  std::vector<net::cancellation_signal> signals(kStalled);
  std::atomic<int> stalled_ended{0};
  std::atomic<int> cancelled{0};
  for (auto& signal : signals) {
    ClientRequest request = request_to(silent.url("/stall"));
    request.timeout = std::chrono::seconds(120);  // turns a cancellation that does nothing into a failure
    net::co_spawn(io, send(std::move(request)),
                  net::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, ClientResult r) {
                    ++stalled_ended;
                    if (!r && r.error().text.ends_with("the request was cancelled")) ++cancelled;
                  }));
  }
  std::thread runner([&io] { io.run(); });
  ASSERT_TRUE(silent.wait_for_requests(kStalled, std::chrono::seconds(30)));

  std::promise<ClientResult> fast_answer;
  net::co_spawn(io, send(request_to(fast.url("/"))),
                [&](std::exception_ptr, ClientResult r) { fast_answer.set_value(std::move(r)); });
  auto answer = fast_answer.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const ClientResult fast_result = answer.get();
  ASSERT_TRUE(fast_result.has_value()) << fast_result.error().text;
  EXPECT_EQ(fast_result->body, "fast");
  EXPECT_EQ(stalled_ended.load(), 0);

  net::post(io, [&signals] {
    for (auto& signal : signals) signal.emit(net::cancellation_type::terminal);
  });
  EXPECT_TRUE(silent.wait_for_closed(kStalled, std::chrono::seconds(30)));
  runner.join();
  EXPECT_EQ(cancelled.load(), kStalled);
}

TEST_F(HttpClient, AClientKeepsItsConnectionAndSendDoesNot) {
  TestServer server([](const Received&) { return Reply{ok_answer("ok")}; });
  net::io_context io;
  std::vector<unsigned> statuses;
  auto requests = [&]() -> net::awaitable<void> {
    Client client(co_await net::this_coro::executor);
    for (int i = 0; i < 3; ++i) {
      ClientRequest request = request_to(server.url("/kept"));
      auto answer = co_await client.send(std::move(request));
      statuses.push_back(answer ? answer->status : 0);
    }
    for (int i = 0; i < 2; ++i) {
      ClientRequest request = request_to(server.url("/fresh"));
      auto answer = co_await send(std::move(request));
      statuses.push_back(answer ? answer->status : 0);
    }
  };
  net::co_spawn(io, requests(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  EXPECT_THAT(statuses, ElementsAre(200, 200, 200, 200, 200));
  EXPECT_EQ(server.connections(), 1 + 2);
}

TEST_F(HttpClient, AContextDestroyedMidTransferClosesItsConnections) {
  SilentServer silent;
  auto own_client = [&]() -> net::awaitable<void> {
    Client client(co_await net::this_coro::executor);
    ClientRequest request = request_to(silent.url("/own"));
    (void)co_await client.send(std::move(request));
  };
  {
    net::io_context io;
    // One send on the shared handle, one through a client owned by the very coroutine it suspends.
    net::co_spawn(io, send(request_to(silent.url("/shared"))), [](std::exception_ptr, ClientResult) {});
    net::co_spawn(io, own_client(), [](std::exception_ptr) {});
    std::thread runner([&io] { io.run(); });
    const bool sent = silent.wait_for_requests(2, std::chrono::seconds(10));
    io.stop();
    runner.join();
    ASSERT_TRUE(sent);
  }
  EXPECT_TRUE(silent.wait_for_closed(2, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace velkor::client
