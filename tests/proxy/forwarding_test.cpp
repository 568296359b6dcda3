/*
 * Tests how a request the proxy does not handle itself is forwarded. Headers are copied without
 * host and framing fields, and the upstream base is split into an origin URL and a target path.
 * Targets not in origin form are refused before any send, and the base is read from
 * OPENAI_UPSTREAM on each call. Upstream answers and client errors become the response sent back.
 * Tests that set OPENAI_UPSTREAM unset it at their end.
 */
#include "src/proxy/forwarding.hpp"

#include <cstdlib>
#include <optional>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace velkor::proxy {
namespace {

// Names match case-insensitively but whole, so "Hostname" survives while "host" in any case is
// dropped. Duplicates, empty values, Connection and Expect pass through in incoming order, after
// the headers already on the upstream request.
TEST(CopyForwardHeaders, DropsOnlyHostContentLengthAndTransferEncoding) {
  const http::HeaderList incoming = {
      {"Host", "127.0.0.1:8081"},     {"Authorization", "Bearer sk-1"}, {"X-Dup", "a"},
      {"content-length", "12"},       {"x-dup", "b"},                   {"TRANSFER-ENCODING", "chunked"},
      {"Accept-Encoding", "gzip"},    {"Connection", "keep-alive"},     {"Expect", "100-continue"},
      {"Hostname", "kept"},           {"X-Empty", ""},                  {"host", "second"},
  };
  client::ClientRequest upstream;
  upstream.headers = {{"Already", "there"}};
  copy_forward_headers(incoming, upstream);
  const http::HeaderList expected = {
      {"Already", "there"},       {"Authorization", "Bearer sk-1"}, {"X-Dup", "a"},
      {"x-dup", "b"},             {"Accept-Encoding", "gzip"},      {"Connection", "keep-alive"},
      {"Expect", "100-continue"}, {"Hostname", "kept"},             {"X-Empty", ""},
  };
  EXPECT_EQ(upstream.headers, expected);
}

TEST(SetUpstreamAddress, SplitsTheBaseSoThePathCannotNameAHost) {
  struct Case {
    std::string base;
    std::string path_and_query;
    std::string url;
    std::string target;
  } cases[] = {
      {"http://u:9", "/v1/models?limit=2", "http://u:9", "/v1/models?limit=2"},
      {"http://u:9/", "/v1/models", "http://u:9", "//v1/models"},
      {"http://u:9/api", "/v1/models?", "http://u:9", "/api/v1/models?"},
      {"https://user:pw@h", "/caf\xC3\xA9?q=\xC3\xA9", "https://user:pw@h", "/caf\xC3\xA9?q=\xC3\xA9"},
      {"http://127.0.0.1:8081", "@127.0.0.2:9/v1/models", "http://127.0.0.1:8081", "@127.0.0.2:9/v1/models"},
      {"http://h?k=1", "/x", "http://h", "/x"},
      {"http://h/p#f", "/x", "http://h", "/p/x"},
      {"", "/v1/models", "", "/v1/models"},
      {"not a url", "/x", "not a url", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.path_and_query);
    client::ClientRequest upstream;
    set_upstream_address(upstream, c.base, c.path_and_query);
    EXPECT_EQ(upstream.url, c.url);
    EXPECT_EQ(upstream.target, c.target);
  }
}

// Runs fallback_proxy to completion on a private io_context. When run() returns, the coroutine is
// done and the future yields its response.
http::HttpResponse run_fallback(std::string target) {
  http::HttpRequest request;
  request.method = "GET";
  request.target = std::move(target);
  request.headers = {{"Authorization", "Bearer sk-1"}};
  net::io_context io;
  auto answer = net::co_spawn(io, fallback_proxy(std::move(request)), boost::asio::use_future);
  io.run();
  return answer.get();
}

TEST(FallbackProxy, RefusesTargetsThatAreNotOriginForm) {
  // Nothing listens on port 9 of 127.0.0.2; an answer other than 400 would mean a send was tried.
  ASSERT_EQ(setenv("OPENAI_UPSTREAM", "http://127.0.0.1:1", 1), 0);
  // None of these targets starts with '/', so each is answered 400 with an empty body. The
  // upstream is set to a parseable URL so the 400 comes from the target check alone.
  for (const std::string target : {"@127.0.0.2:9/v1/models", "127.0.0.2:9", "http://127.0.0.2:9/x", "*"}) {
    SCOPED_TRACE(target);
    const auto answer = run_fallback(target);
    EXPECT_EQ(answer.status, 400u);
    EXPECT_TRUE(answer.body.empty());
  }
  // An empty upstream base with a valid target gives 502.
  ASSERT_EQ(setenv("OPENAI_UPSTREAM", "", 1), 0);
  EXPECT_EQ(run_fallback("/v1/models").status, 502u);
  unsetenv("OPENAI_UPSTREAM");
}

// The value is returned verbatim, trailing slash and space included, and an empty value stays
// empty. Only an unset variable, or one holding the byte 0xff, gets the default.
TEST(UpstreamBaseUrl, ReadsTheVariableOnEveryCallUnchanged) {
  struct Case {
    std::optional<std::string> value;
    std::string base;
  };
  const Case cases[] = {
      {std::nullopt, "https://api.openai.com"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://127.0.0.1:9000/ ", "http://127.0.0.1:9000/ "},
      {"", ""},
      {"http://bad-\xff", "https://api.openai.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value) {
      ASSERT_EQ(setenv("OPENAI_UPSTREAM", c.value->c_str(), 1), 0);
    } else {
      ASSERT_EQ(unsetenv("OPENAI_UPSTREAM"), 0);
    }
    EXPECT_EQ(upstream_base_url(), c.base);
  }
  unsetenv("OPENAI_UPSTREAM");
}

// A received answer is relayed unchanged whatever its status: repeated headers, Content-Encoding,
// Content-Length and the compressed body stay as they are. A Send error maps to 502 and a Body
// error to 500, both with no headers and no body.
TEST(RelayUpstreamAnswer, CopiesTheAnswerAndMapsFailures) {
  client::ClientResponse answer;
  answer.status = 401;
  answer.headers = {{"Content-Type", "application/json"}, {"Set-Cookie", "a=1"}, {"set-cookie", "b=2"},
                    {"Content-Encoding", "gzip"},          {"Content-Length", "9"}};
  answer.body = std::string("\x1f\x8b\x08\0body", 8);
  const auto relayed = relay_upstream_answer(answer);
  EXPECT_EQ(relayed.status, 401u);
  EXPECT_EQ(relayed.headers, answer.headers);
  EXPECT_EQ(relayed.body, answer.body);

  const auto send_failed =
      relay_upstream_answer(client::ClientError{client::ClientErrorKind::Send, "connection refused"});
  EXPECT_EQ(send_failed.status, 502u);
  EXPECT_TRUE(send_failed.headers.empty());
  EXPECT_TRUE(send_failed.body.empty());

  const auto body_failed =
      relay_upstream_answer(client::ClientError{client::ClientErrorKind::Body, "connection closed early"});
  EXPECT_EQ(body_failed.status, 500u);
  EXPECT_TRUE(body_failed.headers.empty());
  EXPECT_TRUE(body_failed.body.empty());
}

}  // namespace
}  // namespace velkor::proxy
