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
  };
  const Case cases[] = {
      {"401", [](FakeCloud& c) { c.answer(kVersion, 401, R"({"error":"bad key"})"); }, Verdict::Rejected},
      // former bug: a 401 whose body broke off or stalled was taken for an unreachable cloud
      {"401, body cut", [](FakeCloud& c) { c.cut_body(kVersion, 401); }, Verdict::Rejected},
      {"200", [](FakeCloud& c) { c.answer(kVersion, 200, R"({"version":"r1"})"); }, Verdict::Connected},
      {"403", [](FakeCloud& c) { c.answer(kVersion, 403, ""); }, Verdict::Connected},
      {"500, body cut", [](FakeCloud& c) { c.cut_body(kVersion, 500); }, Verdict::Connected},
      {"no answer", [](FakeCloud& c) { c.fail(kVersion, "request to x failed: refused"); }, Verdict::Unreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCloud cloud;
    c.script(cloud);
    const auto probe = run(probe_cloud(cloud.client(), "http://cloud.test", kKey));
    EXPECT_EQ(probe.verdict, c.verdict);
    EXPECT_EQ(probe.error, c.verdict == Verdict::Unreachable ? "request to x failed: refused" : "");
    ASSERT_EQ(cloud.requests.size(), 1u);
    EXPECT_EQ(cloud.requests[0].method, "GET");
    EXPECT_EQ(cloud.requests[0].url, "http://cloud.test/api/v1/proxy/rules/version");
    EXPECT_EQ(cloud.requests[0].headers, (platform::HeaderList{{"x-api-key", kKey}}));
    EXPECT_FALSE(cloud.requests[0].read_body);
  }
}

}  // namespace
}  // namespace velkor::cloud
