// HTTP/1.1 behaviour of the server over real sockets, the listener, and the accept loop.
#include "src/net/http_server.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/net/http_test_support.hpp"

namespace velkor::platform {
namespace {

using test::RawClient;
using test::RawResponse;

// Keeps a copy of every request that reached a handler.
class Recorder {
 public:
  // Handlers call add while the test body calls count and last, so every access to requests_ goes
  // through the one mutex.
  void add(const HttpRequest& request) {
    std::lock_guard lock{mutex_};
    requests_.push_back(request);
  }
  std::size_t count() {
    std::lock_guard lock{mutex_};
    return requests_.size();
  }
  // Returns a copy, so later adds do not change it. With nothing recorded it gives a default
  // HttpRequest, so a test that expects no handler call can still read fields without touching an
  // empty vector.
  HttpRequest last() {
    std::lock_guard lock{mutex_};
    return requests_.empty() ? HttpRequest{} : requests_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<HttpRequest> requests_;
};

// POST /echo (JSON) answers the body's size; the fallback answers according to the path.
std::shared_ptr<const Router> make_router(const std::shared_ptr<Recorder>& recorder) {
  // Only POST /echo is a real route, with the Json body policy. Every other method and path goes
  // to the fallback, which has no body policy and so also receives requests whose body could not
  // be read.
  auto router = std::make_shared<Router>();
  // Answers the body's byte count as text: "{}" gives "2", "null" gives "4", and a body of exactly
  // kJsonBodyLimit bytes gives "2097152".
  router->route("POST", "/echo", BodyPolicy::Json, [recorder](HttpRequest request) -> net::awaitable<HttpResponse> {
    recorder->add(request);
    co_return HttpResponse{200, {{"Content-Type", "text/plain"}}, std::to_string(request.body.size())};
  });
  router->fallback([recorder](HttpRequest request) -> net::awaitable<HttpResponse> {
    recorder->add(request);
    // A body that could not be read fully still reaches this handler, with body_complete false.
    // The 500 lets RawRouteSeesABodyThatCouldNotBeRead tell that case apart from a normal answer.
    if (!request.body_complete) co_return HttpResponse{500, {}, {}};
    // The exception escapes the coroutine. AThrowingHandlerGives500AndTheConnectionGoesOn expects
    // a 500 with an empty body, and the next pipelined request still served.
    if (request.path() == "/throw") throw std::runtime_error("handler exploded");
    // Returns contradictory framing (a Content-Length of 999, chunked and Connection: close) for a
    // 5-byte body. The server must replace all three, while X-Up and both Set-Cookie lines pass
    // through in order.
    if (request.path() == "/framing") {
      co_return HttpResponse{200,
                             {{"Content-Length", "999"},
                              {"Transfer-Encoding", "chunked"},
                              {"X-Up", "1"},
                              {"Connection", "close"},
                              {"Set-Cookie", "a=1"},
                              {"Set-Cookie", "b=2"}},
                             "hello"};
    }
    // A HEAD answer that declares chunked but carries no body. The server must keep the coding for
    // HTTP/1.1 clients and drop it for HTTP/1.0 ones.
    if (request.method == "HEAD" && request.path() == "/chunked") {
      co_return HttpResponse{200, {{"Transfer-Encoding", "chunked"}, {"X-Up", "1"}}, {}};
    }
    // The declared length of 42 does not match the empty body. For HEAD the server must relay the
    // 42 and still send no body bytes.
    if (request.method == "HEAD") co_return HttpResponse{200, {{"Content-Length", "42"}}, {}};
    // Echoes the method and body, so a bodiless GET yields "fallback GET " with a trailing space,
    // which several tests compare exactly.
    co_return HttpResponse{200, {}, "fallback " + request.method + " " + request.body};
  });
  return router;
}


// Always adds Host: test and a Content-Length taken from the body, and leaves out Content-Type
// when it is empty. For example, ("PATCH", "/", "", "x") gives "PATCH / HTTP/1.1\r\nHost:
// test\r\nContent-Length: 1\r\n\r\nx".
std::string request_with_body(std::string_view method, std::string_view target, std::string_view content_type,
                              std::string_view body) {
  std::string request = std::string{method} + " " + std::string{target} + " HTTP/1.1\r\nHost: test\r\n";
  if (!content_type.empty()) request += "Content-Type: " + std::string{content_type} + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  return request;
}

// Splits the body into chunks of at most 65536 bytes, each with a hex size line, then adds the
// zero chunk with no trailers. A 3145728-byte body becomes 48 chunks sized "10000", and an empty
// body becomes just "0\r\n\r\n".
std::string chunked(std::string_view body) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += 65536) {
    const std::string_view piece = body.substr(at, 65536);
    std::ostringstream size;
    size << std::hex << piece.size();
    out += size.str() + "\r\n" + std::string{piece} + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Collects the formatted log lines in memory.
class MemorySink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Locks the same mutex_ that spdlog's base_sink holds around sink_it_, so reading the text
  // cannot race a log call from the server.
  std::string text() {
    std::lock_guard lock{mutex_};
    return text_;
  }

 protected:
  // Stores only the message payload, without the pattern's time or level prefix, so a substring
  // search for the raw message text matches.
  void sink_it_(const spdlog::details::log_msg& message) override {
    text_.append(message.payload.data(), message.payload.size());
    text_ += '\n';
  }
  void flush_() override {}

 private:
  std::string text_;
};

// recorder_ is declared before server_, so it is built first and the router given to the server
// shares it. Each test gets a fresh server and an empty recorder.
class HttpServer : public ::testing::Test {
 protected:
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  test::TestServer server_{make_router(recorder_)};
};

TEST_F(HttpServer, RoutesByMethodAndPath) {
  RawClient client{server_.port()};
  ASSERT_TRUE(client.send(request_with_body("POST", "/echo", "application/json", "{}")));
  auto routed = client.read_response();
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->status, 200u);
  EXPECT_EQ(routed->body, "2");

  // The path matches /echo but the method does not. The router answers 405 itself, with Allow:
  // POST, and the count staying at 1 shows the fallback never ran.
  ASSERT_TRUE(client.send("GET /echo HTTP/1.1\r\nHost: test\r\n\r\n"));
  auto refused = client.read_response();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 405u);
  EXPECT_EQ(refused->body, "Method not allowed");
  EXPECT_EQ(refused->header("allow"), "POST");
  EXPECT_EQ(refused->header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(recorder_->count(), 1u);

  // An unregistered method reaches the fallback unchanged. The target keeps its query string, and
  // the version is reported as 11.
  ASSERT_TRUE(client.send("BREW /pot?sugar=2&milk HTTP/1.1\r\nHost: test\r\n\r\n"));
  auto brewed = client.read_response();
  ASSERT_TRUE(brewed);
  EXPECT_EQ(brewed->body, "fallback BREW ");
  EXPECT_EQ(recorder_->last().method, "BREW");
  EXPECT_EQ(recorder_->last().target, "/pot?sugar=2&milk");
  EXPECT_EQ(recorder_->last().http_version, 11);

  ASSERT_TRUE(client.send(request_with_body("PATCH", "/", "", "x")));
  auto root = client.read_response();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->body, "fallback PATCH x");
  EXPECT_EQ(recorder_->last().target, "/");
}

TEST_F(HttpServer, JsonRoutePolicy) {
  // big is 3145728 bytes, above the 2097152-byte limit. limit_sized is two quotes around
  // kJsonBodyLimit - 2 letters, so exactly kJsonBodyLimit bytes, the largest body that is
  // accepted.
  const std::string big(3 * 1024 * 1024, 'x');
  const std::string limit_sized = "\"" + std::string(kJsonBodyLimit - 2, 'a') + "\"";
  struct Case {
    std::string name;
    std::string head;  // sent first
    std::string body;  // then sent from another thread, errors ignored
    bool half_close;   // shut the sending side after the body
    unsigned status;
    std::string answer;
  };
  const std::string post = "POST /echo HTTP/1.1\r\nHost: test\r\n";
  // The first case shows the content type is checked before the length: the oversized text/plain
  // body gets 415, not 413.
  const Case cases[] = {
      {"text/plain with a body over the limit", post + "Content-Type: text/plain\r\nContent-Length: 3145728\r\n\r\n",
       big, false, 415, "Unsupported content type: expected application/json or application/*+json"},
      {"no content type", post + "Content-Length: 2\r\n\r\n", "{}", false, 415,
       "Unsupported content type: expected application/json or application/*+json"},
      {"too long by Content-Length", post + "Content-Type: application/json\r\nContent-Length: 3145728\r\n\r\n", "",
       false, 413, "Request body too large: the limit is 2097152 bytes"},
      {"too long while chunked", post + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunked(big), false, 413, "Request body too large: the limit is 2097152 bytes"},
      {"exactly the limit, chunked", post + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunked(limit_sized), false, 200, "2097152"},
      {"truncated body", post + "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n", "{\"a\":", true, 400,
       "Request body could not be read"},
      {"malformed chunk", post + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n", "zz\r\n{}",
       false, 400, "Request body could not be read"},
      {"structured suffix", post + "Content-Type: application/vnd.foo+json\r\nContent-Length: 2\r\n\r\n", "{}",
       false, 200, "2"},
      {"charset parameter", post + "Content-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n\r\n",
       "{}", false, 200, "2"},
  };
  // The body goes from a second thread because the server may answer and stop reading early. A
  // blocking 3 MiB send on the test thread would then stall before read_response.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t handled_before = recorder_->count();
    RawClient client{server_.port()};
    ASSERT_TRUE(client.send(c.head));
    std::thread sender{[&] {
      client.send(c.body);
      // Half-closing lets the truncated case end in EOF after 5 of the 100 announced bytes instead
      // of waiting for the rest.
      if (c.half_close) client.shutdown_write();
    }};
    const auto response = client.read_response();
    sender.join();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.answer);
    // A handler runs only for the 200 cases. Every refusal must also carry Connection: close and
    // actually close the socket.
    EXPECT_EQ(recorder_->count(), handled_before + (c.status == 200 ? 1 : 0));
    if (c.status != 200) {
      EXPECT_EQ(response->header("connection"), "close");
      EXPECT_TRUE(client.closed_by_server());
    }
  }
}

// Both requests go in one send. The answers must come back in order, and the first has no
// Connection header because HTTP/1.1 keeps the connection alive by default.
TEST_F(HttpServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  RawClient client{server_.port()};
  ASSERT_TRUE(client.send(request_with_body("POST", "/echo", "application/json", "[1]") +
                          request_with_body("PUT", "/v1/files", "", "abc")));
  auto first = client.read_response();
  auto second = client.read_response();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "3");
  EXPECT_EQ(second->body, "fallback PUT abc");
  EXPECT_FALSE(first->header("connection"));
  ASSERT_TRUE(client.send("GET /third HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n"));
  auto third = client.read_response();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->header("connection"), "close");
  EXPECT_TRUE(client.closed_by_server());
}

// The 100 interim answer must arrive before the body is sent. On the second connection the
// text/plain type fails the check, so the first answer read is already the final 415, with no 100.
TEST_F(HttpServer, AnswersExpectContinueOnlyWhenTheBodyIsWanted) {
  RawClient client{server_.port()};
  ASSERT_TRUE(client.send(
      "POST /echo HTTP/1.1\r\nHost: test\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
      "Content-Length: 4\r\n\r\n"));
  auto interim = client.read_response();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100u);
  ASSERT_TRUE(client.send("null"));
  auto final_answer = client.read_response();
  ASSERT_TRUE(final_answer);
  EXPECT_EQ(final_answer->status, 200u);
  EXPECT_EQ(final_answer->body, "4");

  RawClient refused{server_.port()};
  ASSERT_TRUE(refused.send(
      "POST /echo HTTP/1.1\r\nHost: test\r\nContent-Type: text/plain\r\nExpect: 100-continue\r\n"
      "Content-Length: 4\r\n\r\n"));
  auto answer = refused.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 415u);
}

// Headers must keep arrival order, the case of their names and their duplicates. The filter keeps
// only X- names, and Host must stay first.
TEST_F(HttpServer, KeepsRepeatedHeadersInOrder) {
  RawClient client{server_.port()};
  ASSERT_TRUE(client.send("GET /h HTTP/1.1\r\nHost: test\r\nX-A: 1\r\nx-b: 2\r\nX-A: 3\r\nX-Long: " +
                          std::string(40, 'v') + "\r\n\r\n"));
  ASSERT_TRUE(client.read_response());
  HeaderList custom;
  for (const auto& header : recorder_->last().headers) {
    if (header.first.rfind("X-", 0) == 0 || header.first.rfind("x-", 0) == 0) custom.push_back(header);
  }
  EXPECT_EQ(custom, (HeaderList{{"X-A", "1"}, {"x-b", "2"}, {"X-A", "3"}, {"X-Long", std::string(40, 'v')}}));
  EXPECT_EQ(recorder_->last().headers.front(), (std::pair<std::string, std::string>{"Host", "test"}));
}

TEST_F(HttpServer, OwnsTheFramingOfHandlerAnswers) {
  RawClient client{server_.port()};
  ASSERT_TRUE(client.send("GET /framing HTTP/1.1\r\nHost: test\r\n\r\n"));
  auto framed = client.read_response();
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->body, "hello");
  // Exactly one Content-Length, and it is the server's own 5, not the handler's 999.
  // Transfer-Encoding and Connection from the handler are dropped.
  EXPECT_EQ(framed->count("content-length"), 1u);
  EXPECT_EQ(framed->header("content-length"), "5");
  EXPECT_FALSE(framed->header("transfer-encoding"));
  EXPECT_FALSE(framed->header("connection"));
  HeaderList relayed;
  for (const auto& header : framed->headers) {
    if (header.first == "X-Up" || header.first == "Set-Cookie") relayed.push_back(header);
  }
  EXPECT_EQ(relayed, (HeaderList{{"X-Up", "1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}));

  // A HEAD answer keeps the handler's Content-Length and sends no body bytes.
  ASSERT_TRUE(client.send("HEAD /anything HTTP/1.1\r\nHost: test\r\n\r\n"));
  // head_request tells the client not to expect the 42 announced bytes. The intact answer that
  // follows proves the server sent none.
  auto head = client.read_response(/*head_request=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("content-length"), "42");

  // The connection is still in step: the next answer is read intact.
  ASSERT_TRUE(client.send("GET /after HTTP/1.1\r\nHost: test\r\n\r\n"));
  auto after = client.read_response();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "fallback GET ");
}

TEST_F(HttpServer, AHeadAnswerKeepsTheHandlersTransferCoding) {
  RawClient client{server_.port()};
  ASSERT_TRUE(client.send("HEAD /chunked HTTP/1.1\r\nHost: test\r\n\r\n"));
  auto head = client.read_response(/*head_request=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("transfer-encoding"), "chunked");
  EXPECT_FALSE(head->header("content-length"));
  EXPECT_EQ(head->header("x-up"), "1");
  // Only the head was sent (no last chunk): the next answer is read intact.
  ASSERT_TRUE(client.send("GET /after HTTP/1.1\r\nHost: test\r\n\r\n"));
  auto after = client.read_response();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "fallback GET ");

  // HTTP/1.0 has no transfer codings: neither a coding nor a made-up length is sent.
  RawClient old_client{server_.port()};
  // An HTTP/1.0 request with no Host header.
  ASSERT_TRUE(old_client.send("HEAD /chunked HTTP/1.0\r\n\r\n"));
  auto old_head = old_client.read_response(/*head_request=*/true);
  ASSERT_TRUE(old_head);
  EXPECT_FALSE(old_head->header("transfer-encoding"));
  EXPECT_FALSE(old_head->header("content-length"));
}

// Origin-form targets pass as they are. Absolute-form targets are cut to path plus query, an empty
// path becomes "/", and the scheme matches regardless of case. Authority form, asterisk form,
// relative paths, other schemes and any fragment get 400, a closed socket and no handler call.
TEST_F(HttpServer, ServesOriginAndAbsoluteFormTargetsAndRefusesOthers) {
  struct Case {
    std::string request_line;
    unsigned status;
    std::string target;  // as the handler saw it; empty: no handler ran
  };
  const Case cases[] = {
      {"GET /v1/models?limit=2 HTTP/1.1", 200, "/v1/models?limit=2"},
      {"GET http://127.0.0.2:9/v1/models?limit=2 HTTP/1.1", 200, "/v1/models?limit=2"},
      {"GET HTTP://example.test HTTP/1.1", 200, "/"},
      {"GET @127.0.0.2:9/v1/models HTTP/1.1", 400, ""},
      {"CONNECT example.test:443 HTTP/1.1", 400, ""},
      {"OPTIONS * HTTP/1.1", 400, ""},
      {"GET * HTTP/1.1", 400, ""},
      {"GET v1/models HTTP/1.1", 400, ""},
      {"GET ftp://example.test/x HTTP/1.1", 400, ""},
      // A fragment never belongs to a request target.
      {"POST /v1/chat/completions#x HTTP/1.1", 400, ""},
      {"GET /v1/models?limit=2#x HTTP/1.1", 400, ""},
      {"GET http://example.test/v1/models#x HTTP/1.1", 400, ""},
      {"GET http://example.test#x HTTP/1.1", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_line);
    const std::size_t before = recorder_->count();
    RawClient client{server_.port()};
    ASSERT_TRUE(client.send(c.request_line + "\r\nHost: test\r\n\r\n"));
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (c.target.empty()) {
      EXPECT_EQ(recorder_->count(), before);
      EXPECT_TRUE(client.closed_by_server());
    } else {
      EXPECT_EQ(recorder_->last().target, c.target);
    }
  }

  // The route is chosen by the path of an absolute-form target, not by its host.
  RawClient client{server_.port()};
  // The host in the absolute-form target is elsewhere.test:81, yet the POST still reaches /echo
  // and the handler sees only "/echo".
  ASSERT_TRUE(client.send(request_with_body("POST", "http://elsewhere.test:81/echo", "application/json", "[1]")));
  auto routed = client.read_response();
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->body, "3");
  EXPECT_EQ(recorder_->last().target, "/echo");
}

TEST_F(HttpServer, RefusesBodyFramingThatCannotBeTrusted) {
  // Each body holds a second request: a server that misreads the framing would serve it.
  const std::string smuggled = "GET /SMUGGLED HTTP/1.1\r\nHost: test\r\n\r\n";
  // smuggled is 38 bytes, so the length cases announce exactly the smuggled request as the body.
  const std::string length = std::to_string(smuggled.size());
  const std::string cases[] = {
      "Transfer-Encoding: identity\r\n",
      "Transfer-Encoding: chunked, identity\r\n",
      "Transfer-Encoding: gzip\r\n",
      "Transfer-Encoding: chunked, chunked\r\n",
      "Transfer-Encoding: \r\n",
      "Transfer-Encoding: identity\r\nContent-Length: " + length + "\r\n",
      "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n",
      "Transfer-Encoding: chunked\r\nContent-Length: " + length + "\r\n",
      "Content-Length: " + length + "\r\nContent-Length: 1\r\n",
      "Content-Length: " + length + ", 1\r\n",
  };
  // Every case must be refused before any handler runs. An unchanged count shows that neither
  // /upload nor the hidden /SMUGGLED request was served.
  for (const std::string& framing : cases) {
    SCOPED_TRACE(framing);
    const std::size_t before = recorder_->count();
    RawClient client{server_.port()};
    ASSERT_TRUE(client.send("PUT /upload HTTP/1.1\r\nHost: test\r\n" + framing + "\r\n" + smuggled));
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400u);
    EXPECT_TRUE(client.closed_by_server());
    EXPECT_EQ(recorder_->count(), before);
  }

  // A coding under chunked is one this server cannot undo: 501, and the body is never taken.
  for (const std::string framing : {"Transfer-Encoding: gzip, chunked\r\n", "Transfer-Encoding: foo,chunked\r\n",
                                    "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"}) {
    SCOPED_TRACE(framing);
    const std::size_t before = recorder_->count();
    RawClient client{server_.port()};
    // The body is validly chunked, so only the coding listed under chunked, or on an earlier
    // Transfer-Encoding line, causes the 501.
    ASSERT_TRUE(client.send("PUT /upload HTTP/1.1\r\nHost: test\r\n" + framing + "\r\n" + chunked(smuggled)));
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 501u);
    EXPECT_EQ(response->body, "Transfer coding not implemented: chunked is the only one accepted");
    EXPECT_TRUE(client.closed_by_server());
    EXPECT_EQ(recorder_->count(), before);
  }

  // HTTP/1.0 knows no transfer coding: even chunked is refused.
  const std::size_t before = recorder_->count();
  RawClient old_client{server_.port()};
  // The request has no Host line; it is refused only for using chunked under HTTP/1.0.
  ASSERT_TRUE(old_client.send("PUT /upload HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked("abc")));
  auto old_response = old_client.read_response();
  ASSERT_TRUE(old_response);
  EXPECT_EQ(old_response->status, 400u);
  EXPECT_EQ(recorder_->count(), before);

  // Repeated equal lengths are one length.
  RawClient client{server_.port()};
  // Two equal Content-Length lines are read as one length of 3, so the body "abc" reaches the
  // fallback.
  ASSERT_TRUE(client.send("PUT /upload HTTP/1.1\r\nHost: test\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc"));
  auto same = client.read_response();
  ASSERT_TRUE(same);
  EXPECT_EQ(same->body, "fallback PUT abc");
}

TEST(HttpServerLimits, ABodyMustKeepAMinimumAverageRate) {
  auto recorder = std::make_shared<Recorder>();
  ServerLimits limits;
  limits.idle_timeout = std::chrono::seconds{10};  // far longer than any pause below
  limits.body_grace = std::chrono::milliseconds{300};
  // The trickle averages 20 bytes/s, a fifth of this minimum. The steady case averages 2500
  // bytes/s and sends its 1000 bytes in four pieces.
  limits.min_body_rate = 100;  // each byte buys 10 ms
  limits.linger_timeout = std::chrono::seconds{1};
  test::TestServer server{make_router(recorder), 2, limits};

  struct Case {
    std::string name;
    std::size_t piece;
    std::chrono::milliseconds pause;
    bool completes;
  };
  const Case cases[] = {
      {"trickle: one byte per 50 ms", 1, std::chrono::milliseconds{50}, false},
      {"steady: 250 bytes per 100 ms", 250, std::chrono::milliseconds{100}, true},
  };
  constexpr std::size_t kBody = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = recorder->count();
    RawClient client{server.port()};
    ASSERT_TRUE(client.send("PUT /slow HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(kBody) +
                            "\r\n\r\n"));
    std::atomic<bool> stop{false};
    std::thread sender{[&] {
      // The loop ends when all bytes are sent, when the test sets stop, or when a send fails after
      // the server closed the connection.
      for (std::size_t sent = 0; sent < kBody && !stop; sent += c.piece) {
        if (!client.send(std::string(c.piece, 'x'))) return;  // the server has ended the connection
        std::this_thread::sleep_for(c.pause);
      }
    }};
    // The trickle's 1000 bytes would take 50 s: the server must end it long before the sender stops.
    auto response = client.read_response();
    // The result is taken before stop is set. "Ended" means no answer came and the server cut the
    // connection, not that the client gave up.
    const bool ended = !response && client.ended_by_server();
    // Without the flag, the trickle sender would keep sleeping and sending for about 50 s before
    // join could return.
    stop = true;
    sender.join();
    if (c.completes) {
      ASSERT_TRUE(response);
      EXPECT_EQ(response->body, "fallback PUT " + std::string(kBody, 'x'));
    } else {
      EXPECT_TRUE(ended);
      // The cut-off body never reaches the fallback, so the count stays where it was.
      EXPECT_EQ(recorder->count(), before);
    }
  }
}

TEST_F(HttpServer, AThrowingHandlerGives500AndTheConnectionGoesOn) {
  RawClient client{server_.port()};
  // Both requests are pipelined. The 500 for /throw followed by a 200 for /next shows the
  // exception is handled per request and the connection is not torn down.
  ASSERT_TRUE(client.send("GET /throw HTTP/1.1\r\nHost: test\r\n\r\nGET /next HTTP/1.1\r\nHost: test\r\n\r\n"));
  auto failed = client.read_response();
  auto next = client.read_response();
  ASSERT_TRUE(failed && next);
  EXPECT_EQ(failed->status, 500u);
  EXPECT_EQ(failed->body, "");
  EXPECT_EQ(next->status, 200u);
}

TEST_F(HttpServer, RawRouteSeesABodyThatCouldNotBeRead) {
  struct Case {
    std::string name;
    std::string request;
  };
  const Case cases[] = {
      {"truncated", "PUT /upload HTTP/1.1\r\nHost: test\r\nContent-Length: 100\r\n\r\npartial"},
      {"malformed chunk", "PUT /upload HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client{server_.port()};
    ASSERT_TRUE(client.send(c.request));
    // Half-closing turns both cases into a finished read: 7 of 100 announced bytes, or a chunk
    // size "zz" after one good chunk. The fallback then gets the request with body_complete false
    // and answers 500.
    client.shutdown_write();
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500u);
    EXPECT_FALSE(recorder_->last().body_complete);
  }
}

TEST_F(HttpServer, RefusesABadOrOversizedHead) {
  struct Case {
    std::string request;
    unsigned status;
  };
  // A header line without a colon gives 400. A single 40 KiB header gives 431. Both close the
  // connection, and no handler runs in either case.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(40 * 1024, 'b') + "\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    RawClient client{server_.port()};
    ASSERT_TRUE(client.send(c.request));
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_TRUE(client.closed_by_server());
  }
  EXPECT_EQ(recorder_->count(), 0u);
}

TEST(Listener, ATakenPortIsAnErrorValueWithTheSystemText) {
  net::io_context ioc;
  // Port 0 lets the system pick a free loopback port. That endpoint is then bound a second time
  // while the first listener is still open.
  auto first = open_listener(ioc.get_executor(), {net::ip::address_v4::loopback(), 0});
  ASSERT_TRUE(first);
  const net::ip::tcp::endpoint taken = first->local_endpoint();
  auto second = open_listener(ioc.get_executor(), taken);
  ASSERT_FALSE(second);
  // The error is returned as a value, not thrown, and its message is the system's text for
  // EADDRINUSE.
  EXPECT_EQ(second.error().message(), "Address already in use");
}

TEST(Serve, AnAcceptErrorIsLoggedAndAcceptingResumes) {
  auto sink = std::make_shared<MemorySink>();
  const auto previous = spdlog::default_logger();
  // The default logger is swapped so that the server's log lines land in the memory sink. It is
  // restored at the end of the test.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("proxy", sink));
  auto recorder = std::make_shared<Recorder>();
  test::TestServer server{make_router(recorder)};

  // Shutting a listening socket makes it stop listening: accept() then fails with EINVAL, an error
  // of the listener rather than of one connection.
  ASSERT_EQ(::shutdown(server.listener(), SHUT_RD), 0);
  bool logged = false;
  // Polls for up to 500 × 20 ms, 10 s in all, because the accept loop logs the failure on its own
  // schedule.
  for (int i = 0; i < 500 && !logged; ++i) {
    logged = sink->text().find("accept error: Invalid argument") != std::string::npos;
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  EXPECT_TRUE(logged) << sink->text();

  // Listening again (Linux binds a new port): the loop, still running, accepts and serves.
  ASSERT_EQ(::listen(server.listener(), 16), 0);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(server.listener(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  RawClient client{ntohs(address.sin_port)};
  ASSERT_TRUE(client.send("GET /late HTTP/1.1\r\nHost: test\r\n\r\n"));
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200u);
  spdlog::set_default_logger(previous);
}

}  // namespace
}  // namespace velkor::platform
