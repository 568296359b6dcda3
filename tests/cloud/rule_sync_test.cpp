#include "src/cloud/rule_sync.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/cloud/rule_fetch.hpp"
#include "tests/cloud/fake_cloud.hpp"

namespace velkor::cloud {
namespace {

using Outcome = RuleSync::Outcome;
using testing::FakeCloud;
using testing::run;

constexpr char kVersion[] = "/api/v1/proxy/rules/version";
constexpr char kRules[] = "/api/v1/proxy/rules";
constexpr char kKey[] = "vlk_test_key_longer_than_sso_buffer";

std::string rule_json(int id, const std::string& name) {
  return R"({"id":)" + std::to_string(id) + R"(,"organization_id":7,"name":")" + name +
         R"(","pattern":"ACME-[0-9]+","action":"block","enabled":true,)"
         R"("created_at":"2024-05-01T12:00:00Z","environment":"production"})";
}

struct Fixture {
  std::vector<std::string> names() {
    return run([](std::shared_ptr<state::RuleSet> set) -> boost::asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> out;
      for (const auto& rule : *co_await set->read()) out.push_back(rule.name);
      co_return out;
    }(rules));
  }
  Outcome cycle() { return run(sync.cycle()); }

  FakeCloud cloud;
  std::shared_ptr<state::RuleSet> rules = std::make_shared<state::RuleSet>();
  RuleSync sync{cloud.client(), kKey, "http://cloud.test", rules};
};

TEST(RuleSync, InstallsOnAVersionChangeAndSkipsTheFetchWhileItStaysTheSame) {
  Fixture f;
  f.cloud.answer(kVersion, 200, R"({"version":"r41"})");
  f.cloud.answer(kRules, 200, "[]");
  EXPECT_EQ(f.cycle(), Outcome::Installed);
  EXPECT_EQ(f.sync.last_version(), "r41");
  EXPECT_TRUE(f.names().empty());

  f.cloud.answer(kVersion, 200, R"({"version":"r41","extra":1})");
  EXPECT_EQ(f.cycle(), Outcome::Unchanged);
  EXPECT_EQ(f.cloud.made(kRules).size(), 1u);

  f.cloud.answer(kVersion, 200, R"({"version":"r42"})");
  f.cloud.answer(kRules, 200, " [" + rule_json(2, "second") + "," + rule_json(1, "first") + "]\n");
  EXPECT_EQ(f.cycle(), Outcome::Installed);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"second", "first"}));

  // An error object without a string version is the empty version: it differs, so the list is fetched
  // and the empty text becomes the installed version.
  f.cloud.answer(kVersion, 500, R"({"error":"x"})");
  f.cloud.answer(kRules, 500, "[" + rule_json(3, "third") + "]");
  EXPECT_EQ(f.cycle(), Outcome::Installed);
  EXPECT_EQ(f.sync.last_version(), "");
  EXPECT_EQ(f.names(), (std::vector<std::string>{"third"}));

  for (const auto& request : f.cloud.requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.headers, (http::HeaderList{{"x-api-key", kKey}}));
  }
  EXPECT_EQ(f.cloud.requests.front().url, "http://cloud.test/api/v1/proxy/rules/version");
  EXPECT_EQ(f.cloud.made(kRules).front().url, "http://cloud.test/api/v1/proxy/rules");
}

TEST(RuleSync, AVersionAnswerWithoutAStringVersionNeverCausesTheFirstFetch) {
  for (const char* body : {"{}", R"({"version":5})", R"({"version":null})", "[]", "null", R"("r1")", "7",
                           R"({"Version":"r1"})"}) {
    SCOPED_TRACE(body);
    Fixture f;
    f.cloud.answer(kVersion, 200, body);
    EXPECT_EQ(f.cycle(), Outcome::Unchanged);
    EXPECT_TRUE(f.cloud.made(kRules).empty());
  }
}

TEST(RuleSync, AFailedVersionCheckChangesNothing) {
  Fixture f;
  f.cloud.answer(kVersion, 502, "<html><body>Bad gateway</body></html>");
  EXPECT_EQ(f.cycle(), Outcome::VersionCheckFailed);
  f.cloud.answer(kVersion, 200, R"({"version":"r1"} trailing)");
  EXPECT_EQ(f.cycle(), Outcome::VersionCheckFailed);
  f.cloud.fail(kVersion, "request to http://cloud.test/api/v1/proxy/rules/version failed");
  EXPECT_EQ(f.cycle(), Outcome::VersionCheckFailed);
  EXPECT_TRUE(f.cloud.made(kRules).empty());
  EXPECT_EQ(f.sync.last_version(), "");
}

TEST(RuleSync, AnUnreadableListKeepsTheOldRulesAndIsFetchedAgainNextCycle) {
  Fixture f;
  f.cloud.answer(kVersion, 200, R"({"version":"r1"})");
  f.cloud.answer(kRules, 200, "[" + rule_json(1, "old") + "]");
  ASSERT_EQ(f.cycle(), Outcome::Installed);

  std::string missing = rule_json(2, "new");
  missing.erase(missing.find(R"(,"environment")"), std::string(R"(,"environment":"production")").size());
  f.cloud.answer(kVersion, 200, R"({"version":"r2"})");
  f.cloud.answer(kRules, 200, "[" + rule_json(3, "fine") + "," + missing + "]");
  EXPECT_EQ(f.cycle(), Outcome::FetchFailed);
  f.cloud.answer(kVersion, 200, R"({"version":"r2"})");
  f.cloud.fail(kRules, "request to http://cloud.test/api/v1/proxy/rules failed");
  EXPECT_EQ(f.cycle(), Outcome::FetchFailed);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"old"}));
  EXPECT_EQ(f.sync.last_version(), "r1");

  f.cloud.answer(kVersion, 200, R"({"version":"r2"})");
  f.cloud.answer(kRules, 200, "[" + rule_json(2, "new") + "]");
  EXPECT_EQ(f.cycle(), Outcome::Installed);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"new"}));
  EXPECT_EQ(f.cloud.made(kRules).size(), 4u);
}

TEST(RuleFetch, FailureTextIsTheClientsOrTheUndecodableBodyText) {
  FakeCloud cloud;
  const std::string sent_text = "request to http://cloud.test/api/v1/proxy/rules/version failed: refused";
  cloud.fail(kVersion, sent_text);
  cloud.answer(kVersion, 200, "<html>");
  cloud.answer(kRules, 200, R"([[1,2,"n","p","block",true,"2024-05-01T12:00:00Z"]])");

  const auto not_sent = run(fetch_rule_version(cloud.client(), "http://cloud.test", kKey));
  ASSERT_FALSE(not_sent.has_value());
  EXPECT_EQ(not_sent.error().text, sent_text);

  const auto not_json = run(fetch_rule_version(cloud.client(), "http://cloud.test", kKey));
  ASSERT_FALSE(not_json.has_value());
  EXPECT_EQ(not_json.error().text, "error decoding response body");
  EXPECT_FALSE(not_json.error().cause.empty());

  const auto short_rule = run(fetch_rules(cloud.client(), "http://cloud.test", kKey));
  ASSERT_FALSE(short_rule.has_value());
  EXPECT_EQ(short_rule.error().text, "error decoding response body");
  EXPECT_EQ(short_rule.error().cause, "invalid length 7, expected struct InterceptorRule with 8 elements");

  // A redirect that the request did not follow is a failure that says where to, not an empty body.
  cloud.redirect(kRules, 307, "https://cloud.elsewhere.test/api/v1/proxy/rules");
  const auto redirected = run(fetch_rules(cloud.client(), "http://u:pw@cloud.test", kKey));
  ASSERT_FALSE(redirected.has_value());
  EXPECT_EQ(redirected.error().text,
            "request to http://u:***@cloud.test/api/v1/proxy/rules was redirected to https://cloud.elsewhere.test, "
            "another origin, where the API key is not sent; set VELKOR_CLOUD_URL=https://cloud.elsewhere.test to "
            "use it");
}

}  // namespace
}  // namespace velkor::cloud
