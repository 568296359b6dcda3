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
#include <map>

#include "src/net/http_server.hpp"
#include "tests/net/http_test_support.hpp"

namespace velkor::platform {
namespace {

using namespace std::chrono_literals;

// What the slow handler saw: started, and whether its long wait ended by cancellation.
struct Probe {
  std::atomic<int> started{0};
  std::promise<bool> cancelled;
};

std::shared_ptr<const Router> make_router(Probe& probe) {
  auto router = std::make_shared<Router>();
  router->route("GET", "/slow", BodyPolicy::Raw, [&probe](HttpRequest) -> net::awaitable<HttpResponse> {
    ++probe.started;
    net::steady_timer timer{co_await net::this_coro::executor, std::chrono::seconds{60}};
    auto [ec] = co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    probe.cancelled.set_value(ec == net::error::operation_aborted);
    co_return HttpResponse{200, {}, "late"};
  });
  router->route("GET", "/big", BodyPolicy::Raw, [](HttpRequest) -> net::awaitable<HttpResponse> {
    co_return HttpResponse{200, {}, std::string(1 << 20, 'x')};
  });
  router->fallback([](HttpRequest request) -> net::awaitable<HttpResponse> {
    co_return HttpResponse{200, {}, "got " + std::to_string(request.body.size())};
  });
  return router;
}

// True when the slow handler's wait was cancelled within a generous bound.
bool cancelled_soon(Probe& probe) {
  auto outcome = probe.cancelled.get_future();
  return outcome.wait_for(10s) == std::future_status::ready && outcome.get();
}

// A blocking HTTP/2 client over nghttp2's client session, on a plain socket with timeouts.
class H2Client {
 public:
  explicit H2Client(unsigned short port, std::uint32_t initial_window = NGHTTP2_INITIAL_WINDOW_SIZE)
      : socket_{port} {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_stream_close_callback(
        callbacks, [](nghttp2_session*, int32_t stream_id, uint32_t error_code, void* self) {
          static_cast<H2Client*>(self)->closed_[stream_id] = error_code;
          return 0;
        });
    nghttp2_session_callbacks_set_on_header_callback(
        callbacks, [](nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* self) {
          if (std::string_view{reinterpret_cast<const char*>(name), namelen} == ":status") {
            static_cast<H2Client*>(self)->status_[frame->hd.stream_id] =
                std::string{reinterpret_cast<const char*>(value), valuelen};
          }
          return 0;
        });
    nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, initial_window}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);
  }
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;
  ~H2Client() { nghttp2_session_del(session_); }

  // Submits a request head; `end_stream` false leaves the stream open for a body that never comes.
  int32_t request(const std::string& method, const std::string& path, bool end_stream = true) {
    const std::string scheme = "http", authority = "test";
    const nghttp2_nv fields[] = {nv(":method", method), nv(":path", path), nv(":scheme", scheme),
                                 nv(":authority", authority)};
    return nghttp2_submit_headers(session_, end_stream ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE, -1, nullptr,
                                  fields, 4, nullptr);
  }
  void reset(int32_t stream_id) { nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL); }
  void ping() { nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr); }

  // Sends everything submitted so far, in one write.
  bool flush() {
    std::string out;
    const uint8_t* data = nullptr;
    ssize_t n;
    while ((n = nghttp2_session_mem_send(session_, &data)) > 0) out.append(reinterpret_cast<const char*>(data), n);
    return socket_.send(out);
  }
  // Receives until `done()` holds or the server ends the connection; false in the latter case (or
  // on the socket's receive timeout, or after ten seconds).
  template <class Done>
  bool receive_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      char chunk[16384];
      const ssize_t n = socket_.receive(chunk, sizeof chunk);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) ended_ = true;
      if (n <= 0) return false;
      if (nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(chunk), n) < 0) return false;
      flush();
    }
    return true;
  }
  [[nodiscard]] std::optional<std::uint32_t> closed(int32_t stream_id) const {
    const auto it = closed_.find(stream_id);
    return it == closed_.end() ? std::nullopt : std::optional{it->second};
  }
  [[nodiscard]] std::string status(int32_t stream_id) const {
    const auto it = status_.find(stream_id);
    return it == status_.end() ? "" : it->second;
  }
  void close() { socket_.close(); }
  // True once the server has closed or reset the connection.
  [[nodiscard]] bool ended() const { return ended_; }

 private:
  static nghttp2_nv nv(std::string_view name, std::string_view value) {
    return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
  }

  test::RawClient socket_;  // the session sends the client preface itself
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::uint32_t> closed_;
  std::map<int32_t, std::string> status_;
  bool ended_ = false;
};

TEST(HttpCancellation, ClosingAnHttp1ConnectionCancelsItsHandler) {
  Probe probe;
  test::TestServer server{make_router(probe), 2};
  {
    test::RawClient client{server.port()};
    ASSERT_TRUE(client.send("GET /slow HTTP/1.1\r\nHost: test\r\n\r\n"));
    for (int i = 0; i < 1000 && probe.started == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(probe.started, 1);
  }
  EXPECT_TRUE(cancelled_soon(probe));
}

TEST(HttpCancellation, ResettingAnHttp2StreamCancelsItsHandler) {
  Probe probe;
  test::TestServer server{make_router(probe), 2};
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
  test::TestServer server{make_router(probe), 2};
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
  test::TestServer server{make_router(probe), 2};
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
  ServerLimits limits;
  limits.body_grace = 200ms;
  limits.min_body_rate = 0;
  test::TestServer server{make_router(probe), 2, limits};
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
  ServerLimits limits;
  limits.stall_timeout = 300ms;
  test::TestServer server{make_router(probe), 2, limits};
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
}  // namespace velkor::platform
