// Planning of redirects: which ones a request follows, and which headers go along.

#include "src/client/redirect_plan.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velkor::client {
namespace {

// Exact, case-sensitive comparison: the cases always send the key as lowercase "x-api-key", so
// this only checks that the field survived the hop.
bool has_key(const http::HeaderList& headers) {
  return std::any_of(headers.begin(), headers.end(), [](const auto& f) { return f.first == "x-api-key"; });
}

TEST(RedirectPlan, SameOriginFollowsOnlyTheOriginAndItsSecureUpgradeWithTheKey) {
  struct Case {
    const char* from;
    const char* location;
    RedirectReach reach;
    bool followed;
    bool key_kept;
  };
  using enum RedirectReach;
  const Case cases[] = {
      {"http://cloud.test/api", "/api/v2", SameOrigin, true, true},
      {"http://cloud.test/api", "HTTP://Cloud.Test:80/api", SameOrigin, true, true},
      {"http://cloud.test/api", "https://cloud.test/api", SameOrigin, true, true},
      {"http://cloud.test:80/api", "https://CLOUD.test:443/api", SameOrigin, true, true},
      {"http://127.0.0.1:9/api", "http://localhost:9/api", SameOrigin, false, false},
      {"http://cloud.test:8080/api", "https://cloud.test:8443/api", SameOrigin, false, false},
      {"http://cloud.test/api", "https://cloud.test:8443/api", SameOrigin, false, false},
      {"https://cloud.test/api", "http://cloud.test/api", SameOrigin, false, false},
      {"http://cloud.test/api", "https://www.cloud.test/api", SameOrigin, false, false},
      // Any origin: followed, but the key stays at its own origin (an upgrade counts as another one).
      {"http://127.0.0.1:9/api", "http://localhost:9/api", AnyOrigin, true, false},
      {"http://cloud.test/api", "https://cloud.test/api", AnyOrigin, true, false},
      {"http://cloud.test/api", "/api/v2", AnyOrigin, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.location + (c.reach == SameOrigin ? " same" : " any"));
    ClientRequest request;
    request.url = c.from;
    request.headers = {{"x-api-key", "vlk_key"}, {"X-Other", "1"}};
    request.redirects = c.reach;
    // first_hop builds the initial hop, and next_hop then plans a 308 from it: an error means
    // planning failed, and an empty inner value means the redirect is not followed.
    auto first = detail::first_hop(request);
    ASSERT_TRUE(first) << first.error();
    auto next = detail::next_hop(*first, 308, c.location);
    ASSERT_TRUE(next) << next.error();
    ASSERT_EQ(next->has_value(), c.followed);
    if (!c.followed) continue;
    EXPECT_EQ(has_key((*next)->headers), c.key_kept);
    EXPECT_EQ((*next)->reach, c.reach);  // the whole chain keeps the request's reach
  }
}

TEST(RedirectPlan, UnfollowedRedirectOriginNamesWhereTheAnswerPoints) {
  struct Case {
    const char* url;
    unsigned status;
    http::HeaderList headers;
    std::optional<std::string> origin;
  };
  // The origin an unfollowed redirect points to: the Location value is trimmed, the host is
  // lowercased and a default port is dropped (443 for https, 80 for http), while port 8 stays. A
  // 304, a missing or empty Location, or a non-http scheme gives no origin.
  const Case cases[] = {
      {"http://127.0.0.1:9/api/x", 308, {{"location", " http://LocalHost:8/api/x "}}, "http://localhost:8"},
      {"http://a/x", 301, {{"Location", "https://b:443/x"}}, "https://b"},
      {"https://a/x", 302, {{"Location", "http://[::1]:80/x"}}, "http://[::1]"},
      {"http://a/x", 304, {{"Location", "http://b/x"}}, std::nullopt},
      {"http://a/x", 307, {}, std::nullopt},
      {"http://a/x", 307, {{"Location", ""}}, std::nullopt},
      {"http://a/x", 307, {{"Location", "ftp://b/x"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.url);
    EXPECT_EQ(unfollowed_redirect_origin(c.url, ClientResponse{c.status, c.headers, {}}), c.origin);
  }
}

}  // namespace
}  // namespace velkor::client
