// Redirects the HTTP client follows itself: how far, with which method and body, and which fields go along.
#include "src/client/http_client.hpp"

#include "tests/client/http_client_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace velkor::client {
namespace {

using namespace client::client_test;
using ::testing::ElementsAre;
using ::testing::Pair;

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

TEST_F(HttpClient, RedirectsThatCannotBeFollowed) {
  TestServer server([](const Received& r) {
    if (r.target.starts_with("/r/")) return redirect_chain(r);
    if (r.target == "/ftp") return Reply{"HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\n\r\n"};
    if (r.target == "/bad") return Reply{"HTTP/1.1 302 Found\r\nLocation: http://[::1\r\n\r\n"};
    return Reply{"HTTP/1.1 305 Use Proxy\r\nLocation: /elsewhere\r\nContent-Length: 2\r\n\r\nno"};
  });
  // Eleven in a row, another scheme, and a Location that is no URL.
  for (const std::string path : {"/r/11", "/ftp", "/bad"}) {
    SCOPED_TRACE(path);
    auto result = exchange(request_to(server.url(path)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ClientErrorKind::Send);
    EXPECT_THAT(result.error().text, ::testing::HasSubstr(server.url(path)));
  }
  auto not_followed = exchange(request_to(server.url("/305")));
  ASSERT_TRUE(not_followed.has_value());
  EXPECT_EQ(not_followed->status, 305u);
  EXPECT_EQ(not_followed->body, "no");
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
  const http::HeaderList credentials = {{"Authorization", "Bearer sk-1"}, {"proxy-authorization", "Basic eA=="},
                                  {"Cookie", "s=1"},                {"X-Api-Key", "k1"},
                                  {"api-key", "k2"},                {"X-Auth-Token", "t"}};
  http::HeaderList headers = credentials;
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
  http::HeaderList back_headers = headers;
  back_headers.insert(back_headers.begin(), {"X-Back-To", first.url("/final")});
  ASSERT_TRUE(exchange(request_to(other.url("/back"), "GET", back_headers)).has_value());
  ASSERT_EQ(first.received().back().target, "/final");
  for (const auto& field : credentials) {
    EXPECT_TRUE(values_of(first.received().back().headers, field.first).empty()) << field.first;
  }
}

}  // namespace
}  // namespace velkor::client
