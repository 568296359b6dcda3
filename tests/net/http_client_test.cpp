#include "src/net/http_client.hpp"
#include "src/net/http_response_head.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velkor::platform {
namespace {

using tcp = net::ip::tcp;
using ::testing::ElementsAre;
using ::testing::Pair;

// One request as the test server read it.
struct Received {
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;
};

// What the test server does with a request: write `bytes` (a whole raw answer, or only part of one),
// then close the connection or keep it for the next request; with `hang`, write nothing at all.
struct Reply {
  std::string bytes;
  bool close = false;
  bool hang = false;
};

// A minimal HTTP/1.1 server on 127.0.0.1 (port chosen by the system) running on its own thread.
// Request bodies are read by Content-Length only, which is all the client under test sends.
class TestServer {
 public:
  // With `answer_continue` false, a request with "Expect: 100-continue" gets no interim answer.
  explicit TestServer(std::function<Reply(const Received&)> respond, bool answer_continue = true)
      : respond_(std::move(respond)),
        answer_continue_(answer_continue),
        acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    net::co_spawn(io_, accept_loop(), net::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TestServer() {
    io_.stop();
    thread_.join();
  }

  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }
  [[nodiscard]] std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Connections accepted so far.
  [[nodiscard]] int connections() const { return connections_.load(); }

 private:
  net::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor_.async_accept(net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return;
      ++connections_;
      net::co_spawn(io_, serve(std::move(socket)), net::detached);
    }
  }

  net::awaitable<void> serve(tcp::socket socket) {
    std::string buffer;
    boost::system::error_code ec;
    for (;;) {
      const std::size_t head_size =
          co_await net::async_read_until(socket, net::dynamic_buffer(buffer), "\r\n\r\n",
                                         net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return;
      Received request = parse_head(std::string_view(buffer).substr(0, head_size - 2));
      buffer.erase(0, head_size);
      std::size_t length = 0;
      for (const auto& [name, value] : request.headers) {
        if (strcasecmp(name.c_str(), "content-length") == 0) length = std::stoul(value);
        if (strcasecmp(name.c_str(), "expect") == 0 && answer_continue_) {
          co_await net::async_write(socket, net::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")),
                                    net::redirect_error(net::use_awaitable, ec));
          if (ec) co_return;
        }
      }
      if (buffer.size() < length) {
        co_await net::async_read(socket, net::dynamic_buffer(buffer), net::transfer_exactly(length - buffer.size()),
                                 net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return;
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      const Reply reply = respond_(request);
      {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(request));
      }
      if (reply.hang) continue;  // answer nothing; the next read ends when the client gives up
      co_await net::async_write(socket, net::buffer(reply.bytes), net::redirect_error(net::use_awaitable, ec));
      if (ec || reply.close) co_return;
    }
  }

  static Received parse_head(std::string_view head) {
    Received r;
    std::size_t line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const std::size_t sp1 = request_line.find(' ');
    const std::size_t sp2 = request_line.rfind(' ');
    r.method = request_line.substr(0, sp1);
    r.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string_view line = head.substr(start, line_end - start);
      const std::size_t colon = line.find(':');
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return r;
  }

  std::function<Reply(const Received&)> respond_;
  bool answer_continue_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::atomic<int> connections_{0};
};

// A server on 127.0.0.1 that accepts connections, reads whatever arrives and never answers. It counts
// the connections on which bytes arrived and those the client closed.
class SilentServer {
 public:
  SilentServer() : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    net::co_spawn(io_, accept_loop(), net::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentServer() {
    io_.stop();
    thread_.join();
  }
  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }
  // Wait until `count` connections have sent bytes, or have been closed by the client; false when
  // that does not happen within `limit`.
  bool wait_for_requests(int count, std::chrono::seconds limit) { return wait(requests_, count, limit); }
  bool wait_for_closed(int count, std::chrono::seconds limit) { return wait(closed_, count, limit); }

 private:
  bool wait(const int& counter, int count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return counter >= count; });
  }
  void bump(int& counter) {
    std::lock_guard lock(mutex_);
    ++counter;
    changed_.notify_all();
  }
  net::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor_.async_accept(net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return;
      net::co_spawn(io_, drain(std::move(socket)), net::detached);
    }
  }
  net::awaitable<void> drain(tcp::socket socket) {
    char buffer[4096];
    bool counted = false;
    for (;;) {
      boost::system::error_code ec;
      co_await socket.async_read_some(net::buffer(buffer), net::redirect_error(net::use_awaitable, ec));
      if (ec) break;
      if (!std::exchange(counted, true)) bump(requests_);
    }
    bump(closed_);
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int requests_ = 0;
  int closed_ = 0;
};

std::string ok_answer(std::string_view body, std::string_view extra_headers = "") {
  return "HTTP/1.1 200 OK\r\n" + std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

ClientRequest request_to(std::string url, std::string method = "GET", HeaderList headers = {}) {
  ClientRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

// Sends through the coroutine API on an io_context of its own.
ClientResult exchange(ClientRequest request) {
  net::io_context io;
  std::optional<ClientResult> result;
  net::co_spawn(io, send(std::move(request)), [&](std::exception_ptr e, ClientResult r) {
    if (e) std::rethrow_exception(e);
    result.emplace(std::move(r));
  });
  io.run();
  return std::move(*result);
}

// Values of every field named `name` (any case), in order.
std::vector<std::string> values_of(const HeaderList& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), std::string(name).c_str()) == 0) out.push_back(v);
  }
  return out;
}

class HttpClient : public ::testing::Test {
 protected:
  // Loopback requests in these tests must not go through a proxy from the environment.
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  }
};

TEST_F(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  TestServer server([](const Received& r) {
    if (r.method == "HEAD") return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"};
    return Reply{ok_answer("hello", "X-Answer: 1\r\n")};
  });
  struct Case {
    std::string method;
    std::string body;
    std::vector<std::string> content_length;  // as the server received it
  } cases[] = {
      {"GET", "", {}},
      {"GET", "with body", {"9"}},
      {"POST", "", {"0"}},
      {"POST", std::string("a\0b", 3), {"3"}},
      {"PUT", "{\"a\":1}", {"7"}},
      {"PATCH", "", {"0"}},
      {"DELETE", "", {}},
      {"OPTIONS", "", {}},
      {"PURGE", "", {"0"}},
      {"BREW", "coffee", {"6"}},
      {"HEAD", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    ClientRequest request;
    request.method = c.method;
    request.url = server.url("/v1/models?limit=2");
    request.headers = {{"X-Dup", "1"}, {"x-other", "é\x80 v\tw"}, {"X-Dup", "2"}, {"X-Empty", ""}};
    request.body = c.body;
    auto result = exchange(request);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->status, 200u);
    EXPECT_EQ(result->body, c.method == "HEAD" ? "" : "hello");

    const Received got = server.received().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, "/v1/models?limit=2");
    EXPECT_EQ(got.body, c.method == "HEAD" ? "" : c.body);
    EXPECT_EQ(values_of(got.headers, "Content-Length"), c.content_length);
    EXPECT_THAT(values_of(got.headers, "X-Dup"), ElementsAre("1", "2"));
    EXPECT_THAT(values_of(got.headers, "x-other"), ElementsAre("é\x80 v\tw"));
    EXPECT_THAT(values_of(got.headers, "X-Empty"), ElementsAre(""));
    EXPECT_THAT(values_of(got.headers, "Accept"), ElementsAre("*/*"));
    EXPECT_TRUE(values_of(got.headers, "Content-Type").empty());
    EXPECT_TRUE(values_of(got.headers, "Expect").empty());
    EXPECT_TRUE(values_of(got.headers, "Accept-Encoding").empty());
    EXPECT_TRUE(values_of(got.headers, "User-Agent").empty());
  }
}

TEST_F(HttpClient, KeepsTheCallersAcceptContentTypeAndExpect) {
  TestServer server([](const Received&) { return Reply{ok_answer("")}; });
  ClientRequest request;
  request.method = "POST";
  request.url = server.url("/");
  request.headers = {{"accept", "application/json"}, {"content-type", "text/plain"}, {"Expect", "100-continue"}};
  request.body = "x";
  ASSERT_TRUE(exchange(request).has_value());
  const Received got = server.received().back();
  EXPECT_THAT(values_of(got.headers, "Accept"), ElementsAre("application/json"));
  EXPECT_THAT(values_of(got.headers, "Content-Type"), ElementsAre("text/plain"));
  EXPECT_THAT(values_of(got.headers, "Expect"), ElementsAre("100-continue"));
}

TEST_F(HttpClient, LargePostGetsNoContentTypeOrExpect) {
  TestServer server([](const Received&) { return Reply{ok_answer("")}; });
  ClientRequest request;
  request.method = "POST";
  request.url = server.url("/upload");
  request.body.resize(3 * 512 * 1024);
  for (std::size_t i = 0; i < request.body.size(); ++i) request.body[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(exchange(request).has_value());
  const Received got = server.received().back();
  EXPECT_EQ(got.body, request.body);
  EXPECT_TRUE(values_of(got.headers, "Content-Type").empty());
  EXPECT_TRUE(values_of(got.headers, "Expect").empty());
}

// "/r/N" redirects to "/r/N-1"; "/r/0" answers.
Reply redirect_chain(const Received& r) {
  if (r.target == "/early") {
    return Reply{"HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n" + ok_answer("ok", "X-Final: yes\r\n")};
  }
  const int n = std::stoi(r.target.substr(3));
  if (n == 0) return Reply{ok_answer("done", "X-Final: yes\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n")};
  return Reply{"HTTP/1.1 302 Found\r\nLocation: /r/" + std::to_string(n - 1) + "\r\nX-Hop: " + std::to_string(n) +
               "\r\nContent-Length: 0\r\n\r\n"};
}

TEST_F(HttpClient, FollowsTenRedirectsAndKeepsOnlyTheFinalHeaders) {
  TestServer server(redirect_chain);
  auto result = exchange(request_to(server.url("/r/10")));
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->status, 200u);
  EXPECT_EQ(result->body, "done");
  EXPECT_THAT(result->headers, ElementsAre(Pair("X-Final", "yes"), Pair("Set-Cookie", "a=1"),
                                           Pair("Set-Cookie", "b=2"), Pair("Content-Length", "4")));
  EXPECT_EQ(server.received().size(), 11u);

  auto interim = exchange(request_to(server.url("/early")));
  ASSERT_TRUE(interim.has_value()) << interim.error().text;
  EXPECT_THAT(interim->headers, ElementsAre(Pair("X-Final", "yes"), Pair("Content-Length", "2")));
}

TEST_F(HttpClient, ElevenRedirectsFailToSend) {
  TestServer server(redirect_chain);
  auto result = exchange(request_to(server.url("/r/11")));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ClientErrorKind::Send);
  EXPECT_THAT(result.error().text, ::testing::HasSubstr(server.url("/r/11")));
}

TEST_F(HttpClient, ErrorStatusesAndCompressedBodiesComeBackUnchanged) {
  static constexpr unsigned char kGzip[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03,
                                            0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8, 0x40, 0x90, 0x00,
                                            0x80, 0x88, 0xf9, 0xe5, 0x11, 0x00, 0x00, 0x00};
  const std::string gzip(reinterpret_cast<const char*>(kGzip), sizeof kGzip);
  TestServer server([&](const Received& r) {
    if (r.target == "/gzip") return Reply{ok_answer(gzip, "Content-Encoding: gzip\r\n")};
    return Reply{"HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n"
                 "{\"error\":1}"};
  });
  auto compressed = exchange(request_to(server.url("/gzip")));
  ASSERT_TRUE(compressed.has_value());
  EXPECT_EQ(compressed->body, gzip);
  EXPECT_THAT(values_of(compressed->headers, "Content-Encoding"), ElementsAre("gzip"));
  EXPECT_TRUE(values_of(server.received().back().headers, "Accept-Encoding").empty());

  auto denied = exchange(request_to(server.url("/denied")));
  ASSERT_TRUE(denied.has_value());
  EXPECT_EQ(denied.value().status, 401u);
  EXPECT_EQ(denied->body, "{\"error\":1}");
}

TEST_F(HttpClient, RequestsThatCannotBeSent) {
  // A bound socket that does not listen: connecting to it is refused.
  net::io_context io;
  tcp::acceptor closed(io);
  closed.open(tcp::v4());
  closed.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port()) + "/x";

  struct Case {
    std::string name;
    ClientRequest request;
  } cases[] = {
      {"empty URL", request_to("")},
      {"path only", request_to("/v1/models")},
      {"no scheme", request_to("127.0.0.1:1/x")},
      {"no host", request_to("http:///x")},
      {"other scheme", request_to("file:///etc/hostname")},
      {"space in URL", request_to("http://127.0.0.1/a b")},
      {"refused", request_to(refused)},
      {"CR LF in a value", request_to(refused, "GET", {{"X-A", "1\r\nX-Injected: 1"}})},
      {"C0 control in a value", request_to(refused, "GET", {{"x-api-key", "abc\x01" "def"}})},
      {"ESC in a value", request_to(refused, "GET", {{"X-A", "a\x1b[0m"}})},
      {"DEL in a value", request_to(refused, "GET", {{"X-A", "a\x7f"}})},
      {"bad field name", request_to(refused, "GET", {{"Bad Name", "1"}})},
      {"bad method", request_to(refused, "GET /x")},
      {"empty method", request_to(refused, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = exchange(c.request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ClientErrorKind::Send);
    EXPECT_THAT(result.error().text, ::testing::StartsWith("request to " + c.request.url + " failed: "));
  }
}

TEST_F(HttpClient, ErrorTextHidesAPasswordInTheUrl) {
  auto result = exchange(request_to("http://user:s3cret@127.0.0.1:0/"));
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().text, ::testing::Not(::testing::HasSubstr("s3cret")));
  EXPECT_THAT(result.error().text, ::testing::HasSubstr("user:***@127.0.0.1"));
}

TEST_F(HttpClient, FailuresBeforeAndAfterTheAnswerHead) {
  TestServer server([](const Received& r) {
    if (r.target == "/silent") return Reply{"", false, true};
    if (r.target == "/hangup") return Reply{"", true};
    if (r.target == "/cut") return Reply{"HTTP/1.1 202 Accepted\r\nContent-Length: 100\r\n\r\nabc", true};
    if (r.target == "/stall") return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"};
    return Reply{ok_answer("")};
  });
  struct Case {
    std::string path;
    std::optional<std::chrono::milliseconds> timeout;
    ClientErrorKind kind;
    unsigned status;  // of the answer whose body broke off
  } cases[] = {
      {"/silent", std::chrono::milliseconds(200), ClientErrorKind::Send, 0},
      {"/hangup", std::nullopt, ClientErrorKind::Send, 0},
      {"/cut", std::nullopt, ClientErrorKind::Body, 202},
      {"/stall", std::chrono::milliseconds(200), ClientErrorKind::Body, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ClientRequest request = request_to(server.url(c.path));
    request.timeout = c.timeout;
    auto result = exchange(std::move(request));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().text;
    EXPECT_EQ(result.error().status, c.status);
  }
}

TEST_F(HttpClient, WithoutReadingTheBodyTheExchangeEndsAtTheFinalHead) {
  TestServer server([](const Received& r) {
    if (r.target == "/redirect") return Reply{"HTTP/1.1 302 Found\r\nLocation: /stall\r\nContent-Length: 0\r\n\r\n"};
    if (r.target == "/cut") return Reply{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 100\r\n\r\nabc", true};
    return Reply{"HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 100\r\n\r\nabc"};  // body stalls
  });
  struct Case {
    std::string path;
    unsigned status;
  } cases[] = {{"/stall", 200}, {"/redirect", 200}, {"/cut", 401}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ClientRequest request = request_to(server.url(c.path));
    request.read_body = false;
    request.timeout = std::chrono::seconds(20);  // turns a hang into a failure
    auto result = exchange(std::move(request));
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->status, c.status);
    EXPECT_THAT(values_of(result->headers, "Content-Length"), ElementsAre("100"));
    EXPECT_EQ(result->body, "");
  }
}

TEST_F(HttpClient, ConnectTimeoutEndsAConnectThatNeverCompletes) {
  // A listener whose accept queue is full drops further connection attempts, so connecting hangs.
  net::io_context io;
  tcp::acceptor full(io, tcp::v4());
  full.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  full.listen(0);
  std::vector<tcp::socket> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.emplace_back(io);
    fillers.back().async_connect(full.local_endpoint(), [](boost::system::error_code) {});
  }
  io.run_for(std::chrono::milliseconds(200));

  ClientRequest request = request_to("http://127.0.0.1:" + std::to_string(full.local_endpoint().port()) + "/");
  request.connect_timeout = std::chrono::milliseconds(300);
  request.timeout = std::chrono::seconds(20);  // turns a hang into a failure
  auto result = exchange(std::move(request));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ClientErrorKind::Send);
  EXPECT_THAT(result.error().text,
              ::testing::AnyOf(::testing::HasSubstr("Failed to connect"), ::testing::HasSubstr("Connection timeout")));
}

TEST_F(HttpClient, SendsTheTargetByteForByte) {
  TestServer server([](const Received&) { return Reply{ok_answer("")}; });
  const std::string base = server.url("/ignored?x=1");
  const std::string targets[] = {"/caf\xC3\xA9", "//v1/models", "/a/../b/./c?x=%2F&y=\xC3\xA9", "/v1/models?",
                                 "/@127.0.0.2:9/x", "/a#frag"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    ClientRequest request = request_to(base);
    request.target = target;
    auto result = exchange(std::move(request));
    ASSERT_TRUE(result.has_value()) << result.error().text;
    const Received got = server.received().back();
    EXPECT_EQ(got.target, target);
    EXPECT_THAT(values_of(got.headers, "Host"), ElementsAre(base.substr(7, base.find('/', 7) - 7)));
    EXPECT_TRUE(values_of(got.headers, "Authorization").empty());
  }

  const std::string refused[] = {"", "@127.0.0.2:9/v1/models", "http://127.0.0.2:9/x", "/a b", "/a\x01", "/a\x7f",
                                 "/a\r\nX: 1"};
  for (const std::string& target : refused) {
    SCOPED_TRACE(target);
    ClientRequest request = request_to(base);
    request.target = target;
    auto result = exchange(std::move(request));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ClientErrorKind::Send);
  }
  EXPECT_EQ(server.received().size(), std::size(targets));
}

TEST_F(HttpClient, RedirectsChangeMethodAndBodyAsHttpSays) {
  // "/to/NNN" answers NNN with a Location to "/final".
  TestServer server([](const Received& r) {
    if (r.target.starts_with("/to/")) {
      return Reply{"HTTP/1.1 " + r.target.substr(4) + " Moved\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n"};
    }
    return Reply{r.method == "HEAD" ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" : ok_answer("ok")};
  });
  struct Case {
    std::string method;
    unsigned status;
    std::string final_method;
    bool body_kept;
  } cases[] = {
      {"POST", 301, "GET", false},   {"PUT", 301, "PUT", true},     {"POST", 302, "GET", false},
      {"PUT", 302, "PUT", true},     {"PATCH", 302, "PATCH", true}, {"DELETE", 302, "DELETE", true},
      {"POST", 303, "GET", false},   {"PUT", 303, "GET", false},    {"DELETE", 303, "GET", false},
      {"HEAD", 303, "HEAD", false},  {"POST", 307, "POST", true},   {"PUT", 307, "PUT", true},
      {"POST", 308, "POST", true},   {"DELETE", 308, "DELETE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    ClientRequest request = request_to(server.url("/to/" + std::to_string(c.status)), c.method,
                                       {{"Content-Type", "application/json"}, {"X-Kept", "1"}});
    if (c.method != "HEAD") request.body = "{\"a\":1}";
    auto result = exchange(std::move(request));
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->status, 200u);
    const Received got = server.received().back();
    EXPECT_EQ(got.target, "/final");
    EXPECT_EQ(got.method, c.final_method);
    EXPECT_EQ(got.body, c.body_kept ? "{\"a\":1}" : "");
    // Content-Type goes only where the method changes and the body with it.
    EXPECT_EQ(values_of(got.headers, "Content-Type").size(), c.final_method == c.method ? 1u : 0u);
    EXPECT_THAT(values_of(got.headers, "X-Kept"), ElementsAre("1"));
    if (!c.body_kept) {
      EXPECT_TRUE(values_of(got.headers, "Content-Length").empty());
    }
  }
}

TEST_F(HttpClient, CredentialsDoNotFollowARedirectToAnotherOrigin) {
  TestServer other([](const Received& r) {
    if (r.target == "/back") {
      return Reply{"HTTP/1.1 302 Found\r\nLocation: " + values_of(r.headers, "X-Back-To").at(0) + "\r\n\r\n"};
    }
    return Reply{ok_answer("")};
  });
  TestServer first([&](const Received& r) {
    if (r.target == "/same") return Reply{"HTTP/1.1 307 Moved\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n"};
    if (r.target == "/cross") {
      return Reply{"HTTP/1.1 307 Moved\r\nLocation: " + other.url("/final") + "\r\nContent-Length: 0\r\n\r\n"};
    }
    return Reply{ok_answer("")};
  });
  const HeaderList credentials = {{"Authorization", "Bearer sk-1"}, {"proxy-authorization", "Basic eA=="},
                                  {"Cookie", "s=1"},                {"X-Api-Key", "k1"},
                                  {"api-key", "k2"},                {"X-Auth-Token", "t"}};
  HeaderList headers = credentials;
  headers.emplace_back("X-Other", "kept");

  ASSERT_TRUE(exchange(request_to(first.url("/same"), "GET", headers)).has_value());
  for (const auto& [name, value] : headers) {
    EXPECT_THAT(values_of(first.received().back().headers, name), ElementsAre(value)) << name;
  }

  ASSERT_TRUE(exchange(request_to(first.url("/cross"), "GET", headers)).has_value());
  const Received at_other = other.received().back();
  EXPECT_EQ(at_other.target, "/final");
  for (const auto& field : credentials) EXPECT_TRUE(values_of(at_other.headers, field.first).empty()) << field.first;
  EXPECT_THAT(values_of(at_other.headers, "X-Other"), ElementsAre("kept"));

  // Once dropped they stay dropped, also when the chain comes back to the first origin.
  HeaderList back_headers = headers;
  back_headers.insert(back_headers.begin(), {"X-Back-To", first.url("/final")});
  ASSERT_TRUE(exchange(request_to(other.url("/back"), "GET", back_headers)).has_value());
  ASSERT_EQ(first.received().back().target, "/final");
  for (const auto& field : credentials) {
    EXPECT_TRUE(values_of(first.received().back().headers, field.first).empty()) << field.first;
  }
}

TEST_F(HttpClient, RedirectsThatCannotBeFollowed) {
  TestServer server([](const Received& r) {
    if (r.target == "/ftp") return Reply{"HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\n\r\n"};
    if (r.target == "/bad") return Reply{"HTTP/1.1 302 Found\r\nLocation: http://[::1\r\n\r\n"};
    return Reply{"HTTP/1.1 305 Use Proxy\r\nLocation: /elsewhere\r\nContent-Length: 2\r\n\r\nno"};
  });
  for (const std::string path : {"/ftp", "/bad"}) {
    SCOPED_TRACE(path);
    auto result = exchange(request_to(server.url(path)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ClientErrorKind::Send);
  }
  auto not_followed = exchange(request_to(server.url("/305")));
  ASSERT_TRUE(not_followed.has_value());
  EXPECT_EQ(not_followed->status, 305u);
  EXPECT_EQ(not_followed->body, "no");
}

TEST_F(HttpClient, ExpectContinueDoesNotHoldTheBodyBack) {
  TestServer server([](const Received&) { return Reply{ok_answer("")}; }, /*answer_continue=*/false);
  ClientRequest request = request_to(server.url("/"), "POST", {{"Expect", "100-continue"}});
  request.body = "payload";
  // libcurl's own default waits a whole second for the interim answer before sending the body.
  request.timeout = std::chrono::milliseconds(900);
  auto result = exchange(std::move(request));
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(server.received().back().body, "payload");
  EXPECT_THAT(values_of(server.received().back().headers, "Expect"), ElementsAre("100-continue"));
}

TEST_F(HttpClient, HeadAnswersKeepTheirFraming) {
  TestServer server([](const Received& r) {
    if (r.target == "/chunked") return Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n"};
  });
  struct Case {
    std::string path;
    HeaderList headers;
  } cases[] = {{"/chunked", {{"Transfer-Encoding", "chunked"}}}, {"/length", {{"Content-Length", "1234"}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ClientRequest request = request_to(server.url(c.path), "HEAD");
    request.timeout = std::chrono::seconds(20);  // turns a hang into a failure
    auto result = exchange(std::move(request));
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->headers, c.headers);
    EXPECT_EQ(result->body, "");
  }
}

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

TEST(ResponseHeadCollector, KeepsTheFinalHeadOnly) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    HeaderList headers;
    bool head_complete;
    std::string location;
  } cases[] = {
      {"plain", {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "a:  2 \r\n", "\r\n"}, {{"A", "1"}, {"a", "2"}}, true, ""},
      {"head not finished", {"HTTP/1.1 200 OK\r\n", "A: 1\r\n"}, {{"A", "1"}}, false, ""},
      {"redirect then answer",
       {"HTTP/1.1 301 Moved\r\n", "Location: /b\r\n", "\r\n", "HTTP/2 204\r\n", "x-b: 2\r\n", "\r\n"},
       {{"x-b", "2"}},
       true,
       ""},
      {"redirect", {"HTTP/1.1 302 Found\r\n", "location:  /b \r\n", "\r\n"}, {{"location", "/b"}}, true, "/b"},
      {"interim answer", {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "B: 1\r\n", "\r\n"},
       {{"B", "1"}}, true, ""},
      {"interim only", {"HTTP/1.1 103 Early Hints\r\n", "Link: x\r\n", "\r\n"}, {{"Link", "x"}}, false, ""},
      {"trailers ignored", {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n", "X-Trailer: t\r\n", "\r\n"},
       {{"A", "1"}}, true, ""},
      {"folded value", {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", " \t2\r\n", "\r\n"}, {{"A", "1 2"}}, true, ""},
      {"line without colon skipped", {"HTTP/1.1 200 OK\r\n", "junk\r\n", "Empty:\r\n", "\r\n"}, {{"Empty", ""}}, true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::ResponseHeadCollector collector;
    for (const std::string& line : c.lines) collector.on_line(line);
    EXPECT_EQ(collector.head_complete(), c.head_complete);
    EXPECT_EQ(collector.location(), c.location);
    EXPECT_EQ(collector.take_headers(), c.headers);
  }
}

}  // namespace
}  // namespace velkor::platform
