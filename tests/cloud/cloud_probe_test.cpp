#include "src/cloud/cloud_probe.hpp"

#include <string>

#include <gtest/gtest.h>

#include "tests/cloud/fake_cloud.hpp"

namespace velkor::cloud {
namespace {

using Verdict = ProbeResult::Verdict;
using testing::FakeCloud;
using testing::run;

constexpr char kVersion[] = "/api/v1/proxy/rules/version";
constexpr char kKey[] = "vlk_test_key_longer_than_sso_buffer";

TEST(CloudProbe, JudgesByTheStatusOfTheAnswerHeadAlone) {
  struct Case {
    const char* name;
    void (*script)(FakeCloud&);
    Verdict verdict;
    const char* error = "";
  };
  const Case cases[] = {
      {"401", [](FakeCloud& c) { c.answer(kVersion, 401, R"({"error":"bad key"})"); }, Verdict::Rejected},
      // former bug: a 401 whose body broke off or stalled was taken for an unreachable cloud
      {"401, body cut", [](FakeCloud& c) { c.cut_body(kVersion, 401); }, Verdict::Rejected},
      {"200", [](FakeCloud& c) { c.answer(kVersion, 200, R"({"version":"r1"})"); }, Verdict::Connected},
      {"403", [](FakeCloud& c) { c.answer(kVersion, 403, ""); }, Verdict::Connected},
      {"500, body cut", [](FakeCloud& c) { c.cut_body(kVersion, 500); }, Verdict::Connected},
      {"no answer", [](FakeCloud& c) { c.fail(kVersion, "request to x failed: refused"); }, Verdict::Unreachable,
       "request to x failed: refused"},
      // former bug: a redirect to another origin, where the key is not sent, read as "connected"
      {"redirect elsewhere", [](FakeCloud& c) { c.redirect(kVersion, 308, "http://LocalHost:8/api/v1/x"); },
       Verdict::Unreachable,
       "request to http://cloud.test/api/v1/proxy/rules/version was redirected to http://localhost:8, another "
       "origin, where the API key is not sent; set VELKOR_CLOUD_URL=http://localhost:8 to use it"},
      {"304 is no redirect", [](FakeCloud& c) { c.redirect(kVersion, 304, "http://other.test/"); },
       Verdict::Connected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCloud cloud;
    c.script(cloud);
    const auto probe = run(probe_cloud(cloud.client(), "http://cloud.test", kKey));
    EXPECT_EQ(probe.verdict, c.verdict);
    EXPECT_EQ(probe.error, c.error);
    ASSERT_EQ(cloud.requests.size(), 1u);
    EXPECT_EQ(cloud.requests[0].method, "GET");
    EXPECT_EQ(cloud.requests[0].url, "http://cloud.test/api/v1/proxy/rules/version");
    EXPECT_EQ(cloud.requests[0].headers, (http::HeaderList{{"x-api-key", kKey}}));
    EXPECT_FALSE(cloud.requests[0].read_body);
    EXPECT_EQ(cloud.requests[0].redirects, client::RedirectReach::SameOrigin);
  }
}

}  // namespace
}  // namespace velkor::cloud
