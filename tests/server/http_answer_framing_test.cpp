// How the HTTP/1.x server frames a handler's answer, over real sockets: its own Content-Length in
// place of the handler's framing headers, and the head alone for HEAD.
#include "src/server/http_server.hpp"

#include <gtest/gtest.h>

#include "tests/server/http_server_fixture.hpp"
#include "tests/server/http_test_support.hpp"

namespace velkor::server {
namespace {

using test::RawClient;

class HttpAnswerFraming : public test::RecordingServerTest {};

TEST_F(HttpAnswerFraming, OwnsTheFramingOfHandlerAnswers) {
  RawClient client{server_.port()};
  ASSERT_TRUE(client.send("GET /framing HTTP/1.1\r\nHost: test\r\n\r\n"));
  auto framed = client.read_response();
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->body, "hello");
  EXPECT_EQ(framed->count("content-length"), 1u);
  EXPECT_EQ(framed->header("content-length"), "5");
  EXPECT_FALSE(framed->header("transfer-encoding"));
  EXPECT_FALSE(framed->header("connection"));
  http::HeaderList relayed;
  for (const auto& header : framed->headers) {
    if (header.first == "X-Up" || header.first == "Set-Cookie") relayed.push_back(header);
  }
  EXPECT_EQ(relayed, (http::HeaderList{{"X-Up", "1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}));
}

TEST_F(HttpAnswerFraming, AHeadAnswerKeepsTheHandlersFramingAndSendsNoBody) {
  struct Case {
    std::string request;
    std::optional<std::string> content_length;
    std::optional<std::string> transfer_encoding;
  };
  const Case cases[] = {
      // The handler's Content-Length is kept.
      {"HEAD /anything HTTP/1.1\r\nHost: test\r\n\r\n", "42", std::nullopt},
      // The handler's transfer coding is kept, with no made-up length.
      {"HEAD /chunked HTTP/1.1\r\nHost: test\r\n\r\n", std::nullopt, "chunked"},
      // HTTP/1.0 has no transfer codings: neither a coding nor a made-up length is sent.
      {"HEAD /chunked HTTP/1.0\r\n\r\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    RawClient client{server_.port()};
    ASSERT_TRUE(client.send(c.request));
    auto head = client.read_response(/*head_request=*/true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header("content-length"), c.content_length);
    EXPECT_EQ(head->header("transfer-encoding"), c.transfer_encoding);
    if (c.request.find("HTTP/1.0") != std::string::npos) continue;  // the connection ends there
    // Only the head was sent (no body, no last chunk): the next answer is read intact.
    ASSERT_TRUE(client.send("GET /after HTTP/1.1\r\nHost: test\r\n\r\n"));
    auto after = client.read_response();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "fallback GET ");
  }
}

}  // namespace
}  // namespace velkor::server
