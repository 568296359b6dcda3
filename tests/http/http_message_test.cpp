#include "src/http/http_message.hpp"

#include <gtest/gtest.h>

namespace velkor::http {
namespace {

TEST(HttpRequest, PathAndQuerySplitAtTheFirstQuestionMark) {
  struct Case {
    std::string target;
    std::string path;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"/v1/models?limit=2", "/v1/models", "limit=2"},
      {"/v1/models?", "/v1/models", ""},
      {"/v1/models", "/v1/models", std::nullopt},
      {"/a?b?c", "/a", "b?c"},
      {"", "/", std::nullopt},
      {"?x=1", "/", "x=1"},
      {"/%3F?q", "/%3F", "q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpRequest request;
    request.target = c.target;
    EXPECT_EQ(request.path(), c.path);
    const auto query = request.query();
    EXPECT_EQ(query.has_value(), c.query.has_value());
    if (query && c.query) {
      EXPECT_EQ(*query, *c.query);
    }
  }
}

TEST(HttpMessage, OriginFormOfARequestTarget) {
  struct Case {
    std::string_view target;
    std::optional<std::string> origin;  // nullopt: refused
  };
  const Case cases[] = {
      {"/v1/models?limit=2", "/v1/models?limit=2"},
      {"/", "/"},
      {"//double/slash", "//double/slash"},
      {"http://127.0.0.1:8081/v1/chat/completions", "/v1/chat/completions"},
      {"http://example.test/a?b=c?d", "/a?b=c?d"},
      {"HTTPS://example.test", "/"},
      {"http://example.test?q=1", "/?q=1"},
      {"http://user:pw@example.test:9/x", "/x"},
      {"*", std::nullopt},
      {"", std::nullopt},
      {"example.test:443", std::nullopt},
      {"@127.0.0.2:9/v1/models", std::nullopt},
      {"v1/models", std::nullopt},
      {"?q=1", std::nullopt},
      {"ftp://example.test/x", std::nullopt},
      {"http:/x", std::nullopt},
      {"http:///x", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(origin_form(c.target), c.origin);
  }
}

TEST(HttpMessage, JsonContentTypes) {
  struct Case {
    std::string_view value;
    bool json;
  };
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {"  application/json  ;charset=utf-8", true},
      {"application/vnd.foo+json", true},
      {"application/problem+JSON; q=1", true},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonp", false},
      {"application/json-seq", false},
      {"application/+json", false},
      {"application/x-www-form-urlencoded", false},
      {"application", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(is_json_content_type(c.value), c.json);
  }
}

TEST(HttpMessage, FindHeaderIgnoresCaseAndTakesTheFirst) {
  const HeaderList headers{{"X-One", "a"}, {"content-type", "text/plain"}, {"x-one", "b"}};
  EXPECT_EQ(find_header(headers, "x-ONE"), "a");
  EXPECT_EQ(find_header(headers, "Content-Type"), "text/plain");
  EXPECT_EQ(find_header(headers, "missing"), std::nullopt);
}

TEST(HttpMessage, RejectIsPlainText) {
  const HttpResponse response = reject(415, "no JSON here");
  EXPECT_EQ(response.status, 415u);
  EXPECT_EQ(response.headers, (HeaderList{{"Content-Type", "text/plain; charset=utf-8"}}));
  EXPECT_EQ(response.body, "no JSON here");
}

}  // namespace
}  // namespace velkor::http
