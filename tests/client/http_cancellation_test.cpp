// A client that goes away stops its handler: HTTP/1.1 connection closed, HTTP/2 stream reset or
// connection closed. Also the HTTP/2 time limits that a slow client cannot stretch: a request body
// past its deadline, and answers the client does not read.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <future>

#include "src/server/http_server.hpp"
#include "tests/server/http2_test_client.hpp"
#include "tests/server/http_test_support.hpp"

namespace velkor::client {

namespace net = boost::asio;
namespace {

using namespace std::chrono_literals;

// What the slow handler saw: started, and whether its long wait ended by cancellation.
struct Probe {
  std::atomic<int> started{0};
  std::promise<bool> cancelled;
};

std::shared_ptr<const server::Router> make_router(Probe& probe) {
  auto router = std::make_shared<server::Router>();
  router->route("GET", "/slow", server::BodyPolicy::Raw, [&probe](http::HttpRequest) -> net::awaitable<http::HttpResponse> {
    ++probe.started;
    net::steady_timer timer{co_await net::this_coro::executor, std::chrono::seconds{60}};
    auto [ec] = co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    probe.cancelled.set_value(ec == net::error::operation_aborted);
    co_return http::HttpResponse{200, {}, "late"};
  });
  router->route("GET", "/big", server::BodyPolicy::Raw, [](http::HttpRequest) -> net::awaitable<http::HttpResponse> {
    co_return http::HttpResponse{200, {}, std::string(1 << 20, 'x')};
  });
  router->fallback([](http::HttpRequest request) -> net::awaitable<http::HttpResponse> {
    co_return http::HttpResponse{200, {}, "got " + std::to_string(request.body.size())};
  });
  return router;
}

// True when the slow handler's wait was cancelled within a generous bound.
bool cancelled_soon(Probe& probe) {
  auto outcome = probe.cancelled.get_future();
  return outcome.wait_for(10s) == std::future_status::ready && outcome.get();
}

using server::test::H2Client;

TEST(HttpCancellation, ClosingAnHttp1ConnectionCancelsItsHandler) {
  Probe probe;
  server::test::TestServer server{make_router(probe), 2};
  {
    server::test::RawClient client{server.port()};
    ASSERT_TRUE(client.send("GET /slow HTTP/1.1\r\nHost: test\r\n\r\n"));
    for (int i = 0; i < 1000 && probe.started == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(probe.started, 1);
  }
  EXPECT_TRUE(cancelled_soon(probe));
}

TEST(HttpCancellation, ResettingAnHttp2StreamCancelsItsHandler) {
  Probe probe;
  server::test::TestServer server{make_router(probe), 2};
  H2Client client{server.port()};
  const int32_t slow = client.request("GET", "/slow");
  ASSERT_TRUE(client.flush());
  for (int i = 0; i < 1000 && probe.started == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(probe.started, 1);
  client.reset(slow);
  ASSERT_TRUE(client.flush());
  EXPECT_TRUE(cancelled_soon(probe));
  // The connection goes on serving.
  const int32_t next = client.request("GET", "/next");
  ASSERT_TRUE(client.flush());
  ASSERT_TRUE(client.receive_until([&] { return client.closed(next).has_value(); }));
  EXPECT_EQ(client.status(next), "200");
}

TEST(HttpCancellation, ClosingAnHttp2ConnectionCancelsItsHandlers) {
  Probe probe;
  server::test::TestServer server{make_router(probe), 2};
  H2Client client{server.port()};
  client.request("GET", "/slow");
  ASSERT_TRUE(client.flush());
  for (int i = 0; i < 1000 && probe.started == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(probe.started, 1);
  client.close();
  EXPECT_TRUE(cancelled_soon(probe));
}

TEST(HttpCancellation, AStreamResetWithItsRequestStartsNoHandler) {
  Probe probe;
  server::test::TestServer server{make_router(probe), 2};
  H2Client client{server.port()};
  for (int i = 0; i < 20; ++i) client.reset(client.request("GET", "/slow"));
  const int32_t next = client.request("GET", "/next");
  ASSERT_TRUE(client.flush());  // heads and resets in one write
  ASSERT_TRUE(client.receive_until([&] { return client.closed(next).has_value(); }));
  EXPECT_EQ(client.status(next), "200");
  EXPECT_EQ(probe.started, 0);
}

TEST(HttpCancellation, Http2StreamBodyHasADeadline) {
  Probe probe;
  server::ServerLimits limits;
  limits.body_grace = 200ms;
  limits.min_body_rate = 0;
  server::test::TestServer server{make_router(probe), 2, limits};
  H2Client client{server.port()};
  const int32_t stalled = client.request("POST", "/upload", false);
  ASSERT_TRUE(client.flush());
  // PINGs keep coming; the stream is reset all the same.
  ASSERT_TRUE(client.receive_until([&] {
    std::this_thread::sleep_for(20ms);
    client.ping();
    client.flush();
    return client.closed(stalled).has_value();
  }));
  EXPECT_EQ(client.closed(stalled), NGHTTP2_CANCEL);
}

TEST(HttpCancellation, AnHttp2ClientThatStopsReadingIsDisconnected) {
  Probe probe;
  server::ServerLimits limits;
  limits.stall_timeout = 300ms;
  server::test::TestServer server{make_router(probe), 2, limits};
  H2Client client{server.port(), 0};  // a window of 0: no answer byte may be sent
  const int32_t big = client.request("GET", "/big");
  ASSERT_TRUE(client.flush());
  // Only PINGs from here on; the server owes the answer and cannot send it.
  EXPECT_FALSE(client.receive_until([&] {
    std::this_thread::sleep_for(20ms);
    client.ping();
    client.flush();
    return false;
  }));
  EXPECT_TRUE(client.ended());
  EXPECT_EQ(client.status(big), "200");
}

}  // namespace
}  // namespace velkor::client
