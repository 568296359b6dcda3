#include "src/proxy/forwarding.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velkor::proxy {
namespace {

TEST(CopyForwardHeaders, DropsOnlyHostContentLengthAndTransferEncoding) {
  const platform::HeaderList incoming = {
      {"Host", "127.0.0.1:8081"},     {"Authorization", "Bearer sk-1"}, {"X-Dup", "a"},
      {"content-length", "12"},       {"x-dup", "b"},                   {"TRANSFER-ENCODING", "chunked"},
      {"Accept-Encoding", "gzip"},    {"Connection", "keep-alive"},     {"Expect", "100-continue"},
      {"Hostname", "kept"},           {"X-Empty", ""},                  {"host", "second"},
  };
  platform::ClientRequest upstream;
  upstream.headers = {{"Already", "there"}};
  copy_forward_headers(incoming, upstream);
  const platform::HeaderList expected = {
      {"Already", "there"},       {"Authorization", "Bearer sk-1"}, {"X-Dup", "a"},
      {"x-dup", "b"},             {"Accept-Encoding", "gzip"},      {"Connection", "keep-alive"},
      {"Expect", "100-continue"}, {"Hostname", "kept"},             {"X-Empty", ""},
  };
  EXPECT_EQ(upstream.headers, expected);
}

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

TEST(RelayUpstreamAnswer, CopiesTheAnswerAndMapsFailures) {
  platform::ClientResponse answer;
  answer.status = 401;
  answer.headers = {{"Content-Type", "application/json"}, {"Set-Cookie", "a=1"}, {"set-cookie", "b=2"},
                    {"Content-Encoding", "gzip"},          {"Content-Length", "9"}};
  answer.body = std::string("\x1f\x8b\x08\0body", 8);
  const auto relayed = relay_upstream_answer(answer);
  EXPECT_EQ(relayed.status, 401u);
  EXPECT_EQ(relayed.headers, answer.headers);
  EXPECT_EQ(relayed.body, answer.body);

  const auto send_failed =
      relay_upstream_answer(platform::ClientError{platform::ClientErrorKind::Send, "connection refused"});
  EXPECT_EQ(send_failed.status, 502u);
  EXPECT_TRUE(send_failed.headers.empty());
  EXPECT_TRUE(send_failed.body.empty());

  const auto body_failed =
      relay_upstream_answer(platform::ClientError{platform::ClientErrorKind::Body, "connection closed early"});
  EXPECT_EQ(body_failed.status, 500u);
  EXPECT_TRUE(body_failed.headers.empty());
  EXPECT_TRUE(body_failed.body.empty());
}

}  // namespace
}  // namespace velkor::proxy
