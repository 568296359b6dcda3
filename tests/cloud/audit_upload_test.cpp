/*
 * Drives AuditUploader one step at a time against a FakeCloud whose answers are queued per path,
 * over a ring gated by the consumer sequence. By the expectations, a step returns Idle when
 * nothing new is published, Uploaded after a 2xx answer to a POST of up to 50 events, Failed after
 * any other status or a transport failure, and Skipped when a whole batch was overwritten. The
 * consumer sequence starts at -1 and advances only on Uploaded or Skipped.
 */
#include "src/cloud/audit_upload.hpp"

#include <memory>
#include <string>

#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include "tests/cloud/fake_cloud.hpp"

namespace velkor::cloud {
namespace {

using Step = AuditUploader::Step;
using testing::FakeCloud;
using testing::run;

constexpr char kUrl[] = "http://cloud.test";
constexpr char kKey[] = "vlk_test_key_longer_than_sso_buffer";

model::LocalProxyEvent numbered(int n) { return model::LogAudit{"e" + std::to_string(n), boost::json::object()}; }

// Expected body for numbered events from..to; for example, body_of(0, 1) is
// {"events":[{"LogAudit":{"action":"e0","metadata":{}}},{"LogAudit":{"action":"e1","metadata":{}}}]}.
std::string body_of(int from, int to) {
  std::string body = R"({"events":[)";
  for (int n = from; n <= to; ++n) {
    if (n != from) body += ",";
    body += R"({"LogAudit":{"action":"e)" + std::to_string(n) + R"(","metadata":{}}})";
  }
  return body + "]}";
}

struct Fixture {
  Fixture() {
    // The Skipped test relies on this capacity holding 1024 events.
    auto created = state::EventRing::create(tormid::engine::EVENT_RING_CAPACITY);
    EXPECT_TRUE(created);
    created.value()->add_gating_sequence(consumer);
    ring = std::move(created.value());
    uploader = std::make_unique<AuditUploader>(cloud.client(), kKey, kUrl, ring, consumer);
  }
  void publish(int from, int to) {
    for (int n = from; n <= to; ++n) ring->publish(numbered(n));
  }
  Step step() { return run(uploader->step()); }

  FakeCloud cloud;
  std::shared_ptr<state::EventRing> ring;
  // Declared before uploader and initialised ahead of the constructor body, so it exists when the
  // body registers it as gating sequence and hands it to the uploader.
  std::shared_ptr<tormid::engine::Sequence> consumer = std::make_shared<tormid::engine::Sequence>();
  std::unique_ptr<AuditUploader> uploader;
};

TEST(AuditUploader, MakesNoRequestWhileNothingIsPublished) {
  Fixture f;
  EXPECT_EQ(f.step(), Step::Idle);
  EXPECT_EQ(f.step(), Step::Idle);
  EXPECT_TRUE(f.cloud.requests.empty());
  EXPECT_EQ(f.consumer->get(), -1);
}

TEST(AuditUploader, SendsBlockAndAuditEventsWithSortedKeys) {
  Fixture f;
  boost::json::object metadata;
  metadata["risk_score"] = 90u;
  metadata["reason"] = "AWS key \"x\"\n";
  f.ring->publish(model::LogBlock{"AWS key", "key=[REDACTED] é"});
  f.ring->publish(model::LogAudit{"IDE Scan (Blocked)", metadata});
  f.cloud.answer("/api/v1/proxy/audit", 200, "not read");

  EXPECT_EQ(f.step(), Step::Uploaded);
  ASSERT_EQ(f.cloud.requests.size(), 1u);
  const auto& request = f.cloud.requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://cloud.test/api/v1/proxy/audit");
  EXPECT_EQ(request.headers, (http::HeaderList{{"x-api-key", kKey}, {"Content-Type", "application/json"}}));
  // Keys come out sorted (payload before reason, reason before risk_score), the quotes and the
  // line feed are escaped, and é is written unescaped.
  EXPECT_EQ(request.body,
            R"j({"events":[{"LogBlock":{"payload":"key=[REDACTED] é","reason":"AWS key"}},)j"
            R"j({"LogAudit":{"action":"IDE Scan (Blocked)","metadata":{"reason":"AWS key \"x\"\n","risk_score":90}}}]})j");
  EXPECT_EQ(f.consumer->get(), 1);
  EXPECT_EQ(f.step(), Step::Idle);
}

TEST(AuditUploader, DrainsABacklogInBatchesOfFifty) {
  Fixture f;
  f.publish(0, 119);
  // 120 events split into batches of 50, 50 and 20; the last batch gets 204, which counts as
  // success just as 200 does.
  for (int i = 0; i < 3; ++i) f.cloud.answer("/api/v1/proxy/audit", i == 2 ? 204 : 200, "");

  EXPECT_EQ(f.step(), Step::Uploaded);
  EXPECT_EQ(f.consumer->get(), 49);
  EXPECT_EQ(f.step(), Step::Uploaded);
  EXPECT_EQ(f.consumer->get(), 99);
  EXPECT_EQ(f.step(), Step::Uploaded);
  EXPECT_EQ(f.consumer->get(), 119);
  EXPECT_EQ(f.step(), Step::Idle);
  ASSERT_EQ(f.cloud.requests.size(), 3u);
  EXPECT_EQ(f.cloud.requests[0].body, body_of(0, 49));
  EXPECT_EQ(f.cloud.requests[1].body, body_of(50, 99));
  EXPECT_EQ(f.cloud.requests[2].body, body_of(100, 119));
}

TEST(AuditUploader, RetriesFromTheSameEventAfterAFailure) {
  Fixture f;
  f.publish(0, 1);
  f.cloud.answer("/api/v1/proxy/audit", 500, R"({"error":"x"})");
  f.cloud.answer("/api/v1/proxy/audit", 401, "");
  f.cloud.fail("/api/v1/proxy/audit", "request to http://cloud.test/api/v1/proxy/audit failed");
  f.cloud.answer("/api/v1/proxy/audit", 302, "");
  // Only this fifth answer, 299, is a success: 500, 401, the transport failure and 302 each fail a
  // step.
  f.cloud.answer("/api/v1/proxy/audit", 299, "");

  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.step(), Step::Failed);
    EXPECT_EQ(f.uploader->next_sequence(), 0);
    EXPECT_EQ(f.consumer->get(), -1);
    f.publish(2 + i, 2 + i);  // the retry's batch is built afresh and takes in what came meanwhile
  }
  EXPECT_EQ(f.step(), Step::Uploaded);
  EXPECT_EQ(f.consumer->get(), 5);
  ASSERT_EQ(f.cloud.requests.size(), 5u);
  EXPECT_EQ(f.cloud.requests[0].body, body_of(0, 1));
  // The fourth try carries events 0 to 4, since 2, 3 and 4 came in after the earlier failures.
  EXPECT_EQ(f.cloud.requests[3].body, body_of(0, 4));
  EXPECT_EQ(f.cloud.requests[4].body, body_of(0, 5));
}

TEST(AuditUploader, AcknowledgedEventsLeaveTheRingAndFailedOnesStay) {
  Fixture f;
  const model::LocalProxyEvent block = model::LogBlock{"AWS key", std::string(64 * 1024, 'x')};
  f.ring->publish(block);
  f.publish(1, 1);
  f.cloud.answer("/api/v1/proxy/audit", 500, "");
  f.cloud.answer("/api/v1/proxy/audit", 200, "");

  EXPECT_EQ(f.step(), Step::Failed);
  EXPECT_EQ(f.ring->get(0), block);
  EXPECT_EQ(f.ring->get(1), numbered(1));
  EXPECT_EQ(f.step(), Step::Uploaded);
  // Once acknowledged, slots go back to a default-constructed event; the retry resent a
  // byte-identical body because nothing new was published in between.
  EXPECT_EQ(f.ring->get(0), model::LocalProxyEvent());
  EXPECT_EQ(f.ring->get(1), model::LocalProxyEvent());
  EXPECT_EQ(f.cloud.requests[0].body, f.cloud.requests[1].body);
}

TEST(AuditUploader, OnlyTheStatusCountsWhenTheAnswerBodyBreaksOff) {
  Fixture f;
  f.publish(0, 1);
  // The body breaks off in both answers, yet 503 fails and 200 succeeds: only the status decides.
  f.cloud.cut_body("/api/v1/proxy/audit", 503);
  f.cloud.cut_body("/api/v1/proxy/audit", 200);
  EXPECT_EQ(f.step(), Step::Failed);
  EXPECT_EQ(f.consumer->get(), -1);
  EXPECT_EQ(f.step(), Step::Uploaded);
  EXPECT_EQ(f.consumer->get(), 1);
}

TEST(AuditUploader, SkipsLostEventsAndResumesWithTheOldestHeld) {
  Fixture f;
  f.publish(0, 1024 + 119);  // the ring now holds 120 .. 1143
  f.cloud.answer("/api/v1/proxy/audit", 200, "");

  // Steps move in batches of 50 from the consumer position: batches wholly below 120 are skipped
  // without a request, and 100 to 149 uploads only its held part, 120 to 149.
  EXPECT_EQ(f.step(), Step::Skipped);  // 0 .. 49, all lost: no request
  EXPECT_EQ(f.consumer->get(), 49);
  EXPECT_EQ(f.step(), Step::Skipped);  // 50 .. 99
  EXPECT_TRUE(f.cloud.requests.empty());
  EXPECT_EQ(f.step(), Step::Uploaded);  // 100 .. 149, of which 100 .. 119 are lost
  EXPECT_EQ(f.consumer->get(), 149);
  ASSERT_EQ(f.cloud.requests.size(), 1u);
  EXPECT_EQ(f.cloud.requests[0].body, body_of(120, 149));
}

}  // namespace
}  // namespace velkor::cloud
