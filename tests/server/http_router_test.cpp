/*
 * Checks how Router turns a method and path into a handler or a refusal, and how json_handler
 * places a body reader in front of a handler. Routes match only on the exact method and path. A
 * path with no route goes to the fallback when one is set, and gets 404 when none is. A known path
 * asked with an unregistered method gets 405, with an Allow header. For json_handler, the handler
 * runs only when the reader yields a value; otherwise the reader's rejection is the answer.
 * test::run_sync drives each handler coroutine to completion.
 */
#include "src/server/http_router.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "tests/server/http_test_support.hpp"

namespace velkor::server {
namespace {

// Builds a handler that ignores the request and answers 200 with `text`, so the body shows which
// route ran.
Handler answering(std::string text) {
  return [text = std::move(text)](http::HttpRequest) -> net::awaitable<http::HttpResponse> {
    co_return http::HttpResponse{200, {}, text};
  };
}

// Dereferences match.handler, so call it only after checking that the handler is non-null; the
// handler runs synchronously on a default request, and only the body is kept.
std::string run(const RouteMatch& match, http::HttpRequest request = {}) {
  return test::run_sync((*match.handler)(std::move(request))).body;
}

TEST(Router, DispatchesByExactMethodAndPath) {
  Router router;
  router.route("POST", "/v1/chat/completions", BodyPolicy::Json, answering("chat"));
  router.route("POST", "/intercept/diff", BodyPolicy::Json, answering("diff"));
  router.route("PUT", "/intercept/diff", BodyPolicy::Raw, answering("put diff"));
  router.fallback(answering("fallback"));

  struct Case {
    std::string_view method;
    std::string_view path;
    std::string_view answer;  // empty: refused with 405
    BodyPolicy policy;
  };
  // Matching is case-sensitive on both method and path, and a trailing slash is not stripped. A
  // known path with an unregistered method is refused with 405 even though a fallback exists.
  // Unknown paths, even with a nonstandard method such as BREW, go to the fallback with the Raw
  // policy.
  const Case cases[] = {
      {"POST", "/v1/chat/completions", "chat", BodyPolicy::Json},
      {"POST", "/intercept/diff", "diff", BodyPolicy::Json},
      {"PUT", "/intercept/diff", "put diff", BodyPolicy::Raw},
      {"GET", "/v1/models", "fallback", BodyPolicy::Raw},
      {"POST", "/", "fallback", BodyPolicy::Raw},
      {"BREW", "/pot", "fallback", BodyPolicy::Raw},
      {"POST", "/v1/chat/completions/", "fallback", BodyPolicy::Raw},
      {"POST", "/V1/chat/completions", "fallback", BodyPolicy::Raw},
      {"GET", "/v1/chat/completions", "", BodyPolicy::Raw},
      {"post", "/v1/chat/completions", "", BodyPolicy::Raw},
      {"BREW", "/intercept/diff", "", BodyPolicy::Raw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.method} + " " + std::string{c.path});
    const RouteMatch match = router.resolve(c.method, c.path);
    if (c.answer.empty()) {
      ASSERT_EQ(match.handler, nullptr);
      EXPECT_EQ(match.rejection.status, 405u);
      EXPECT_EQ(http::find_header(match.rejection.headers, "content-type"), "text/plain; charset=utf-8");
      continue;
    }
    ASSERT_NE(match.handler, nullptr);
    EXPECT_EQ(run(match), c.answer);
    EXPECT_EQ(match.policy, c.policy);
  }
  // The refusal lists every method registered for the path, comma-separated: here POST and PUT for
  // /intercept/diff.
  EXPECT_EQ(http::find_header(router.resolve("GET", "/intercept/diff").rejection.headers, "allow"), "POST, PUT");
}

TEST(Router, WithoutFallbackAnUnknownPathIsNotFound) {
  Router router;
  router.route("POST", "/a", BodyPolicy::Raw, answering("a"));
  // Only /a is registered and no fallback is set, so /b is unknown; that gives 404 rather than
  // 405, whatever the method.
  const RouteMatch match = router.resolve("GET", "/b");
  EXPECT_EQ(match.handler, nullptr);
  EXPECT_EQ(match.rejection.status, 404u);
}

struct Greeting {
  std::string name;
};

// A minimal reader: a JSON object with a string "name".
boost::system::result<Greeting, http::HttpResponse> read_greeting(std::string_view body) {
  // A parse failure gives 400 with the parser's message. A document that is not an object, or one
  // whose "name" is missing or not a string, gives 422.
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(body, ec);
  if (ec) return http::reject(400, "malformed: " + ec.message());
  // if_contains yields a pointer or null, so a non-object document reduces to null here and lands
  // in the 422 branch.
  const auto* name = value.is_object() ? value.as_object().if_contains("name") : nullptr;
  if (name == nullptr || !name->is_string()) return http::reject(422, "expected struct Greeting");
  return Greeting{std::string{name->as_string()}};
}

TEST(JsonHandler, RunsTheHandlerOnlyWithAValue) {
  int calls = 0;
  const Handler handler = json_handler<Greeting>(
      read_greeting, [&calls](http::HttpRequest request, Greeting greeting) -> net::awaitable<http::HttpResponse> {
        ++calls;
        // The handler gets the original request along with the parsed value, as the method in its
        // answer shows.
        co_return http::HttpResponse{200, {}, request.method + " hello " + greeting.name};
      });
  struct Case {
    std::string label;
    std::string body;
    unsigned status;
    std::string answer;
  };
  // Bodies of kOffLoopReadBytes or more are read on the compute pool, with the same outcomes.
  const std::string padding(kOffLoopReadBytes, ' ');
  // An empty answer leaves the body unchecked, because the 400 body carries the parser's message.
  // The padding is JSON whitespace, so each big body parses the same way as its small twin while
  // being at least kOffLoopReadBytes long.
  const Case cases[] = {
      {"value", R"({"name":"ada"})", 200, "POST hello ada"},
      {"malformed", R"({"name":)", 400, ""},
      {"wrong shape", R"({"name":7})", 422, "expected struct Greeting"},
      {"big value", R"({"name":"bob"})" + padding, 200, "POST hello bob"},
      {"big malformed", R"({"name":)" + padding, 400, ""},
      {"big wrong shape", R"({"name":7})" + padding, 422, "expected struct Greeting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    http::HttpRequest request;
    request.method = "POST";
    request.body = c.body;
    const http::HttpResponse response = test::run_sync(handler(std::move(request)));
    EXPECT_EQ(response.status, c.status);
    if (!c.answer.empty()) {
      EXPECT_EQ(response.body, c.answer);
    }
  }
  // Of the six cases, only "value" and "big value" yield a Greeting, so the handler ran exactly
  // twice.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace velkor::server
