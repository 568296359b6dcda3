// The HTTP client's requests and answers: what goes out, what comes back, and what fails.
#include "src/client/http_client.hpp"

#include "tests/client/http_client_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace velkor::client {
namespace {

using namespace client::client_test;
using ::testing::ElementsAre;

// --- What goes out ---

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

// The client adds Host, the body framing and a missing Accept, and nothing else: a caller's own Accept,
// Content-Type and Expect are sent as given (the body follows at once, with no wait for an interim answer
// that never comes), and libcurl's Content-Type and Expect for a large body are left out.
TEST_F(HttpClient, AddsNoFieldOfItsOwnAndKeepsTheCallers) {
  TestServer server([](const Received&) { return Reply{ok_answer("")}; }, /*answer_continue=*/false);
  std::string large(3 * 512 * 1024, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  struct Case {
    std::string name;
    http::HeaderList headers;
    std::string body;
  } cases[] = {
      {"caller's fields", {{"accept", "application/json"}, {"content-type", "text/plain"}, {"Expect", "100-continue"}},
       "payload"},
      {"large body", {}, large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRequest request = request_to(server.url("/upload"), "POST", c.headers);
    request.body = c.body;
    // libcurl's own default waits a whole second for the interim answer before sending the body.
    request.timeout = std::chrono::milliseconds(900);
    auto result = exchange(std::move(request));
    ASSERT_TRUE(result.has_value()) << result.error().text;
    const Received got = server.received().back();
    EXPECT_EQ(got.body, c.body);
    for (const char* name : {"Content-Type", "Expect"}) {
      EXPECT_EQ(values_of(got.headers, name), values_of(c.headers, name)) << name;
    }
    EXPECT_THAT(values_of(got.headers, "Accept"), ElementsAre(c.headers.empty() ? "*/*" : "application/json"));
  }
}

// Sets a variable for the life of the object, then removes it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// Through a proxy from the environment, neither the request (http) nor the tunnel's CONNECT (https)
// carries a Proxy-Connection field the caller did not send.
TEST_F(HttpClient, AddsNoProxyConnectionFieldForAProxy) {
  TestServer proxy([](const Received& r) {
    if (r.method == "CONNECT") return Reply{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", true};
    return Reply{ok_answer("via proxy")};
  });
  const ScopedEnv http_proxy("http_proxy", proxy.url(""));
  const ScopedEnv https_proxy("https_proxy", proxy.url(""));
  struct Case {
    std::string url;
    http::HeaderList headers;
    std::string target;                         // as the proxy received it
    std::vector<std::string> proxy_connection;  // as the proxy received it
  } cases[] = {
      {"http://proxied.invalid/v1/models", {}, "http://proxied.invalid/v1/models", {}},
      {"https://proxied.invalid/v1/models", {}, "proxied.invalid:443", {}},
      {"http://proxied.invalid/own", {{"Proxy-Connection", "close"}}, "http://proxied.invalid/own", {"close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = exchange(request_to(c.url, "GET", c.headers));
    if (c.url.starts_with("http:")) {
      ASSERT_TRUE(result.has_value()) << result.error().text;
      EXPECT_EQ(result->body, "via proxy");
    }
    const Received got = proxy.received().back();
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(values_of(got.headers, "Proxy-Connection"), c.proxy_connection);
  }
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

// --- What comes back ---

// Status, fields and body as the server sent them: nothing decompressed, HEAD answers with their framing.
TEST_F(HttpClient, AnswersComeBackUnchanged) {
  static constexpr unsigned char kGzip[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03,
                                            0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8, 0x40, 0x90, 0x00,
                                            0x80, 0x88, 0xf9, 0xe5, 0x11, 0x00, 0x00, 0x00};
  const std::string gzip(reinterpret_cast<const char*>(kGzip), sizeof kGzip);
  TestServer server([&](const Received& r) {
    if (r.target == "/gzip") return Reply{ok_answer(gzip, "Content-Encoding: gzip\r\n")};
    if (r.target == "/chunked") return Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
    if (r.target == "/length") return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n"};
    return Reply{"HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n"
                 "{\"error\":1}"};
  });
  struct Case {
    std::string method;
    std::string path;
    unsigned status;
    http::HeaderList headers;
    std::string body;
  } cases[] = {
      {"GET", "/gzip", 200, {{"Content-Encoding", "gzip"}, {"Content-Length", "28"}}, gzip},
      {"GET", "/denied", 401, {{"Content-Type", "application/json"}, {"Content-Length", "11"}}, "{\"error\":1}"},
      {"HEAD", "/chunked", 200, {{"Transfer-Encoding", "chunked"}}, ""},
      {"HEAD", "/length", 200, {{"Content-Length", "1234"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    ClientRequest request = request_to(server.url(c.path), c.method);
    request.timeout = std::chrono::seconds(20);  // turns a hang into a failure
    auto result = exchange(std::move(request));
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->headers, c.headers);
    EXPECT_EQ(result->body, c.body);
    EXPECT_TRUE(values_of(server.received().back().headers, "Accept-Encoding").empty());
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

// --- What fails ---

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

}  // namespace
}  // namespace velkor::client
