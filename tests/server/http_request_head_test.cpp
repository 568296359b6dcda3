// HTTP/1.1 request heads the server refuses before any handler runs, over real sockets: targets
// that are not paths, body framing that cannot be trusted or undone, and heads that cannot be
// parsed or are too large.
#include "src/server/http_server.hpp"

#include <gtest/gtest.h>

#include "tests/server/http_server_fixture.hpp"
#include "tests/server/http_test_support.hpp"

namespace velkor::server {
namespace {

using test::chunked;
using test::RawClient;
using test::request_with_body;

class HttpRequestHead : public test::RecordingServerTest {};

TEST_F(HttpRequestHead, ServesOriginAndAbsoluteFormTargetsAndRefusesOthers) {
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
  ASSERT_TRUE(client.send(request_with_body("POST", "http://elsewhere.test:81/echo", "application/json", "[1]")));
  auto routed = client.read_response();
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->body, "3");
  EXPECT_EQ(recorder_->last().target, "/echo");
}

TEST_F(HttpRequestHead, RefusesBodyFramingThatCannotBeTrustedOrUndone) {
  // Each body holds a second request: a server that misreads the framing would serve it.
  const std::string smuggled = "GET /SMUGGLED HTTP/1.1\r\nHost: test\r\n\r\n";
  const std::string length = std::to_string(smuggled.size());
  const std::string bad_request = "Bad request";
  const std::string not_implemented = "Transfer coding not implemented: chunked is the only one accepted";
  struct Case {
    std::string head;  // request line and framing headers, without the blank line
    std::string body;
    unsigned status;
    std::string answer;
  };
  const std::string put = "PUT /upload HTTP/1.1\r\nHost: test\r\n";
  const Case cases[] = {
      {put + "Transfer-Encoding: identity\r\n", smuggled, 400, bad_request},
      {put + "Transfer-Encoding: chunked, identity\r\n", smuggled, 400, bad_request},
      {put + "Transfer-Encoding: gzip\r\n", smuggled, 400, bad_request},
      {put + "Transfer-Encoding: chunked, chunked\r\n", smuggled, 400, bad_request},
      {put + "Transfer-Encoding: \r\n", smuggled, 400, bad_request},
      {put + "Transfer-Encoding: identity\r\nContent-Length: " + length + "\r\n", smuggled, 400, bad_request},
      {put + "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n", smuggled, 400, bad_request},
      {put + "Transfer-Encoding: chunked\r\nContent-Length: " + length + "\r\n", smuggled, 400, bad_request},
      {put + "Content-Length: " + length + "\r\nContent-Length: 1\r\n", smuggled, 400, bad_request},
      {put + "Content-Length: " + length + ", 1\r\n", smuggled, 400, bad_request},
      // HTTP/1.0 knows no transfer coding: even chunked is refused.
      {"PUT /upload HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", chunked("abc"), 400, bad_request},
      // A coding under chunked is one the server cannot undo: the body is never taken.
      {put + "Transfer-Encoding: gzip, chunked\r\n", chunked(smuggled), 501, not_implemented},
      {put + "Transfer-Encoding: foo,chunked\r\n", chunked(smuggled), 501, not_implemented},
      {put + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunked(smuggled), 501, not_implemented},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const std::size_t before = recorder_->count();
    RawClient client{server_.port()};
    ASSERT_TRUE(client.send(c.head + "\r\n" + c.body));
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.answer);
    EXPECT_TRUE(client.closed_by_server());
    EXPECT_EQ(recorder_->count(), before);
  }

  // Repeated equal lengths are one length.
  RawClient client{server_.port()};
  ASSERT_TRUE(client.send(put + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc"));
  auto same = client.read_response();
  ASSERT_TRUE(same);
  EXPECT_EQ(same->body, "fallback PUT abc");
}

TEST_F(HttpRequestHead, RefusesABadOrOversizedHead) {
  struct Case {
    std::string request;
    unsigned status;
  };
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

}  // namespace
}  // namespace velkor::server
