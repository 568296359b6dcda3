// HTTP/1.1 requests on their way to a handler, over real sockets: routing, the JSON body policy,
// keep-alive, 100-continue, the body's minimum rate, and handlers that fail.
#include "src/server/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/server/http_server_fixture.hpp"
#include "tests/server/http_test_support.hpp"

namespace velkor::server {
namespace {

using test::chunked;
using test::RawClient;
using test::request_with_body;

class HttpServer : public test::RecordingServerTest {};

TEST_F(HttpServer, RoutesByMethodAndPath) {
  struct Case {
    std::string request;
    unsigned status;
    std::string body;
    std::string method;  // as the handler saw it; empty: no handler ran
    std::string target;
  };
  // GET /echo is refused with 405 because /echo is registered only for POST, and no handler runs.
  // The BREW target keeps its query string, and its empty body leaves a trailing space in the
  // answer. PATCH with no Content-Type reaches the fallback, which applies no content-type check.
  const Case cases[] = {
      {request_with_body("POST", "/echo", "application/json", "{}"), 200, "2", "POST", "/echo"},
      {"GET /echo HTTP/1.1\r\nHost: test\r\n\r\n", 405, "Method not allowed", "", ""},
      {"BREW /pot?sugar=2&milk HTTP/1.1\r\nHost: test\r\n\r\n", 200, "fallback BREW ", "BREW", "/pot?sugar=2&milk"},
      {request_with_body("PATCH", "/", "", "x"), 200, "fallback PATCH x", "PATCH", "/"},
  };
  // All cases share one connection, so each answer also shows that the connection stayed usable
  // after the one before.
  RawClient client{server_.port()};  // all on one connection
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // The count taken before the request proves that the 405 case never reached a handler.
    const std::size_t before = recorder_->count();
    ASSERT_TRUE(client.send(c.request));
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    if (c.method.empty()) {
      EXPECT_EQ(recorder_->count(), before);
      EXPECT_EQ(response->header("allow"), "POST");
      EXPECT_EQ(response->header("content-type"), "text/plain; charset=utf-8");
      continue;
    }
    EXPECT_EQ(recorder_->last().method, c.method);
    EXPECT_EQ(recorder_->last().target, c.target);
    // HTTP/1.1 is reported to the handler as 11.
    EXPECT_EQ(recorder_->last().http_version, 11);
  }
}

TEST_F(HttpServer, JsonRoutePolicy) {
  // 3 MiB is 3145728 bytes, the Content-Length used below; that is over the 2097152-byte limit.
  const std::string big(3 * 1024 * 1024, 'x');
  // A JSON string of kJsonBodyLimit - 2 characters plus its two quotes is exactly kJsonBodyLimit
  // bytes, so the echo answers "2097152".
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
  // The content type is checked before the length, so text/plain with an oversized body gets 415,
  // not 413. An oversized Content-Length is refused with 413 before any body arrives. A chunked
  // body is refused once it exceeds the limit. The truncated case half-closes the connection, so
  // the server sees the end of the stream after 5 of 100 bytes. The chunk size "zz" is not hex. A
  // +json suffix and a charset parameter are both accepted.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t handled_before = recorder_->count();
    RawClient client{server_.port()};
    ASSERT_TRUE(client.send(c.head));
    // The body goes from another thread, and its send errors are ignored, because the server may
    // answer and close before it has read the whole body.
    std::thread sender{[&] {
      client.send(c.body);
      if (c.half_close) client.shutdown_write();
    }};
    const auto response = client.read_response();
    // The sender is joined before any assertion can return, so the thread never outlives the case
    // it captured by reference.
    sender.join();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.answer);
    // The handler runs only for the cases answered with 200.
    EXPECT_EQ(recorder_->count(), handled_before + (c.status == 200 ? 1 : 0));
    if (c.status != 200) {
      // Every refusal ends the connection: it carries Connection: close, and the server then
      // closes its side.
      EXPECT_EQ(response->header("connection"), "close");
      EXPECT_TRUE(client.closed_by_server());
    }
  }
}

TEST_F(HttpServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  RawClient client{server_.port()};
  // Both requests go out in one send, so the server must split pipelined requests; the answers
  // come back in order.
  ASSERT_TRUE(client.send(request_with_body("POST", "/echo", "application/json", "[1]") +
                          request_with_body("PUT", "/v1/files", "", "abc")));
  auto first = client.read_response();
  auto second = client.read_response();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "3");
  // /v1/files has no route, so the PUT reaches the fallback, which needs no Content-Type; "3"
  // above is the size of "[1]".
  EXPECT_EQ(second->body, "fallback PUT abc");
  // An answer that keeps the connection alive carries no Connection header.
  EXPECT_FALSE(first->header("connection"));
  // A client's Connection: close is echoed back, and the server then closes the connection after
  // answering.
  ASSERT_TRUE(client.send("GET /third HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n"));
  auto third = client.read_response();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->header("connection"), "close");
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(HttpServer, AnswersExpectContinueOnlyWhenTheBodyIsWanted) {
  RawClient client{server_.port()};
  ASSERT_TRUE(client.send(
      "POST /echo HTTP/1.1\r\nHost: test\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
      "Content-Length: 4\r\n\r\n"));
  // read_response treats a 1xx status as having no body, so the interim 100 is read as an answer
  // of its own.
  auto interim = client.read_response();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100u);
  // "null" is the 4 bytes promised by Content-Length, and the echo answers with that size.
  ASSERT_TRUE(client.send("null"));
  auto final_answer = client.read_response();
  ASSERT_TRUE(final_answer);
  EXPECT_EQ(final_answer->status, 200u);
  EXPECT_EQ(final_answer->body, "4");

  RawClient refused{server_.port()};
  ASSERT_TRUE(refused.send(
      "POST /echo HTTP/1.1\r\nHost: test\r\nContent-Type: text/plain\r\nExpect: 100-continue\r\n"
      "Content-Length: 4\r\n\r\n"));
  // With text/plain, the first answer is already the 415: no 100 Continue comes first, and the
  // client never sends the body.
  auto answer = refused.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 415u);
}

TEST_F(HttpServer, KeepsRepeatedHeadersInOrder) {
  RawClient client{server_.port()};
  // Two X-A lines with an x-b line between them check that repeated headers are neither merged nor
  // reordered, and that each keeps the case it was sent in.
  ASSERT_TRUE(client.send("GET /h HTTP/1.1\r\nHost: test\r\nX-A: 1\r\nx-b: 2\r\nX-A: 3\r\nX-Long: " +
                          std::string(40, 'v') + "\r\n\r\n"));
  ASSERT_TRUE(client.read_response());
  http::HeaderList custom;
  for (const auto& header : recorder_->last().headers) {
    // Only headers with an X- or x- prefix are kept; the server may add others.
    if (header.first.rfind("X-", 0) == 0 || header.first.rfind("x-", 0) == 0) custom.push_back(header);
  }
  EXPECT_EQ(custom, (http::HeaderList{{"X-A", "1"}, {"x-b", "2"}, {"X-A", "3"}, {"X-Long", std::string(40, 'v')}}));
  // Host was sent first and still comes first.
  EXPECT_EQ(recorder_->last().headers.front(), (std::pair<std::string, std::string>{"Host", "test"}));
}

TEST_F(HttpServer, AThrowingHandlerGives500AndTheConnectionGoesOn) {
  RawClient client{server_.port()};
  // Both requests are pipelined in one send, so the second is already buffered when the first
  // handler throws.
  ASSERT_TRUE(client.send("GET /throw HTTP/1.1\r\nHost: test\r\n\r\nGET /next HTTP/1.1\r\nHost: test\r\n\r\n"));
  auto failed = client.read_response();
  auto next = client.read_response();
  ASSERT_TRUE(failed && next);
  EXPECT_EQ(failed->status, 500u);
  EXPECT_EQ(failed->body, "");
  // The connection survives the exception: the pipelined request after it still gets its answer.
  EXPECT_EQ(next->status, 200u);
}

TEST_F(HttpServer, RawRouteSeesABodyThatCouldNotBeRead) {
  struct Case {
    std::string name;
    std::string request;
  };
  // The first case sends 7 of 100 promised bytes. The second has a valid first chunk and then a
  // chunk size that is not hex.
  const Case cases[] = {
      {"truncated", "PUT /upload HTTP/1.1\r\nHost: test\r\nContent-Length: 100\r\n\r\npartial"},
      {"malformed chunk", "PUT /upload HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client{server_.port()};
    ASSERT_TRUE(client.send(c.request));
    // Half-closing makes the server see the end of the stream in the middle of the body.
    client.shutdown_write();
    auto response = client.read_response();
    ASSERT_TRUE(response);
    // The 500 comes from the fixture's fallback, which answers it whenever body_complete is false;
    // this shows that a raw route still runs on a body that could not be read.
    EXPECT_EQ(response->status, 500u);
    EXPECT_FALSE(recorder_->last().body_complete);
  }
}

TEST(HttpServerLimits, ABodyMustKeepAMinimumAverageRate) {
  auto recorder = std::make_shared<test::Recorder>();
  ServerLimits limits;
  limits.idle_timeout = std::chrono::seconds{10};  // far longer than any pause below
  // The grace and rate below are the limits under test; the idle timeout is set high so that it
  // cannot be what ends the trickle.
  limits.body_grace = std::chrono::milliseconds{300};
  limits.min_body_rate = 100;  // each byte buys 10 ms
  limits.linger_timeout = std::chrono::seconds{1};
  test::TestServer server{test::make_router(recorder), 2, limits};

  struct Case {
    std::string name;
    std::size_t piece;
    std::chrono::milliseconds pause;
    bool completes;
  };
  // The trickle averages 20 bytes per second, below the 100 required, and gains 10 ms of allowance
  // for every 50 ms it takes. The steady case averages 2500 bytes per second and sends its 1000
  // bytes in four pieces, in about 400 ms.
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
      // The loop ends on the stop flag, on a failed send, or once the whole body has been sent.
      for (std::size_t sent = 0; sent < kBody && !stop; sent += c.piece) {
        if (!client.send(std::string(c.piece, 'x'))) return;  // the server has ended the connection
        std::this_thread::sleep_for(c.pause);
      }
    }};
    // The trickle's 1000 bytes would take 50 s: the server must end it long before the sender stops.
    auto response = client.read_response();
    // Only a missing answer together with a server close or reset counts as ended; running into
    // the client's 20 s receive timeout does not.
    const bool ended = !response && client.ended_by_server();
    // The flag is raised before the join so that the trickle sender stops at once.
    stop = true;
    sender.join();
    if (c.completes) {
      ASSERT_TRUE(response);
      EXPECT_EQ(response->body, "fallback PUT " + std::string(kBody, 'x'));
    } else {
      EXPECT_TRUE(ended);
      // The server ended the trickle during the body, so no handler ran.
      EXPECT_EQ(recorder->count(), before);
    }
  }
}

}  // namespace
}  // namespace velkor::server
