// What every cloud request shares: a key that cannot be sent never leaves, and a cloud that stops
// answering fails a request at its time limits instead of holding its task.
#include "src/cloud/cloud_api.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include "src/cloud/audit_upload.hpp"
#include "src/cloud/cloud_probe.hpp"
#include "src/cloud/rule_sync.hpp"
#include "tests/cloud/fake_cloud.hpp"
#include "tests/cloud/stalling_cloud.hpp"

namespace velkor::cloud {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::run;
using testing::run_within;
using testing::StallingCloud;

constexpr char kKey[] = "vlk_test_key_longer_than_sso_buffer";
// Short enough that no test waits long; a hang is cut off by run_within's far longer bound.
constexpr CloudLimits kShortLimits{200ms, 500ms};
constexpr auto kHangBound = 20s;

// The uploader and the ring it drains, with one event published.
struct Audit {
  Audit(CloudClient client, std::string url, std::string key, CloudLimits limits) {
    auto created = state::EventRing::create(tormid::engine::EVENT_RING_CAPACITY);
    EXPECT_TRUE(created);
    created.value()->add_gating_sequence(consumer);
    ring = std::move(created.value());
    ring->publish(model::LogAudit{"IDE Scan (Blocked)", boost::json::object()});
    uploader = std::make_unique<AuditUploader>(std::move(client), std::move(key), std::move(url), ring, consumer,
                                               limits);
  }
  std::shared_ptr<state::EventRing> ring;
  std::shared_ptr<tormid::engine::Sequence> consumer = std::make_shared<tormid::engine::Sequence>();
  std::unique_ptr<AuditUploader> uploader;
};

class CloudRequests : public ::testing::Test {
 protected:
  // Loopback requests must not go through a proxy from the environment.
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
  }
};

TEST_F(CloudRequests, AKeyWithAControlCharacterIsNeverSent) {
  for (const std::string& key : {std::string("abc\x01" "def_longer_than_sso_buffer"), std::string("k\x7F"),
                                std::string("a\tb"), std::string("\x1F"), std::string("line\nfeed")}) {
    SCOPED_TRACE(::testing::PrintToString(key));
    FakeCloud cloud;
    const std::string url = "http://user:s3cret@cloud.test";

    const auto probe = run(probe_cloud(cloud.client(), url, key));
    EXPECT_EQ(probe.verdict, ProbeResult::Verdict::Unreachable);
    EXPECT_EQ(probe.error,
              "request to http://user:***@cloud.test/api/v1/proxy/rules/version failed: invalid value for header "
              "`x-api-key`");

    RuleSync sync(cloud.client(), key, url, std::make_shared<state::RuleSet>());
    EXPECT_EQ(run(sync.cycle()), RuleSync::Outcome::VersionCheckFailed);

    Audit audit(cloud.client(), url, key, kCloudLimits);
    EXPECT_EQ(run(audit.uploader->step()), AuditUploader::Step::Failed);
    EXPECT_EQ(audit.consumer->get(), -1);

    EXPECT_TRUE(cloud.requests.empty());
  }
  EXPECT_TRUE(is_sendable_api_key("vlk_live_\xC3\xA9 ~!"));  // UTF-8 and visible ASCII travel unchanged
}

TEST_F(CloudRequests, AStalledCloudFailsEachRequestAtItsLimits) {
  const std::string ok_version = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"version\":\"r1\"}";
  const std::string head_then_stall = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[";

  {
    SCOPED_TRACE("version check gets no answer");
    StallingCloud cloud;
    RuleSync sync(client::send, kKey, cloud.url(), std::make_shared<state::RuleSet>(), kShortLimits);
    EXPECT_EQ(run_within(sync.cycle(), kHangBound), RuleSync::Outcome::VersionCheckFailed);
  }
  {
    SCOPED_TRACE("rule list body stalls");
    StallingCloud cloud(StallingCloud::Replies{{"/version", ok_version}, {"/rules", head_then_stall}});
    RuleSync sync(client::send, kKey, cloud.url(), std::make_shared<state::RuleSet>(), kShortLimits);
    EXPECT_EQ(run_within(sync.cycle(), kHangBound), RuleSync::Outcome::FetchFailed);
    EXPECT_EQ(sync.last_version(), "");
  }
  {
    SCOPED_TRACE("audit upload gets no answer");
    StallingCloud cloud;
    Audit audit(client::send, cloud.url(), kKey, kShortLimits);
    EXPECT_EQ(run_within(audit.uploader->step(), kHangBound), AuditUploader::Step::Failed);
    EXPECT_EQ(audit.consumer->get(), -1);
  }
  {
    SCOPED_TRACE("probe gets no answer");
    StallingCloud cloud;
    const auto probe = run_within(probe_cloud(client::send, cloud.url(), kKey, kShortLimits), kHangBound);
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->verdict, ProbeResult::Verdict::Unreachable);
  }
}

TEST_F(CloudRequests, AnAuditUploadEndsWithTheAnswerHead) {
  // The body never comes, and the exchange limit is far beyond the bound: only an upload that stops at
  // the head finishes in time.
  StallingCloud cloud(StallingCloud::Replies{{"/audit", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{"}});
  Audit audit(client::send, cloud.url(), kKey, CloudLimits{10s, 600s});
  EXPECT_EQ(run_within(audit.uploader->step(), kHangBound), AuditUploader::Step::Uploaded);
  EXPECT_EQ(audit.consumer->get(), 0);
}

}  // namespace
}  // namespace velkor::cloud
