/*
 * Stresses AuditUploader against an event ring of 1024 slots: four threads publish 3000 events
 * each while the main thread keeps calling step, with a fake cloud client that records each
 * uploaded event's action and answers 204. Actions encode producer and index as "p:i", so the
 * checks can confirm that each producer's events arrive in strictly rising order, and that the
 * consumer sequence and next_sequence end at what was published.
 */
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include "src/cloud/audit_upload.hpp"
#include "src/json/json.hpp"
#include "tests/cloud/fake_cloud.hpp"

namespace velkor::cloud {
namespace {

// Producers publish while the uploader drains: every upload holds events in publication order, none
// twice, and the uploader ends exactly at the published position.
TEST(AuditUploaderConcurrency, DrainsWhileProducersPublish) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 3000;
  auto ring = std::shared_ptr<state::EventRing>(state::EventRing::create(1024).value());
  auto consumer = std::make_shared<tormid::engine::Sequence>();
  ring->add_gating_sequence(consumer);

  std::vector<std::string> uploaded;  // actions, in upload order
  CloudClient client = [&uploaded](client::ClientRequest request) -> boost::asio::awaitable<client::ClientResult> {
    const auto body = json::parse_json(request.body);
    for (const auto& event : body->at("events").as_array()) {
      uploaded.emplace_back(event.at("LogAudit").at("action").as_string());
    }
    co_return client::ClientResponse{204, {}, {}};
  };
  AuditUploader uploader(client, "key", "http://cloud.test", ring, consumer);

  std::atomic<int> running{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        ring->publish(model::LogAudit{std::to_string(p) + ":" + std::to_string(i), boost::json::object()});
      }
      running.fetch_sub(1);
    });
  }
  for (;;) {
    // Read before stepping, so the loop stops only on an Idle step that began after every producer
    // had finished, and no published event is left behind.
    const bool done = running.load() == 0;
    if (testing::run(uploader.step()) == AuditUploader::Step::Idle && done) break;
  }
  for (auto& t : producers) t.join();

  EXPECT_EQ(consumer->get(), ring->cursor());
  EXPECT_EQ(uploader.next_sequence(), kProducers * kPerProducer);
  // 12000 events overrun 1024 slots, so some may be lost and skipped; hence at most, not exactly.
  EXPECT_LE(uploaded.size(), static_cast<std::size_t>(kProducers * kPerProducer));
  std::map<int, int> last_seen;
  for (const auto& action : uploaded) {
    const int producer = std::stoi(action.substr(0, action.find(':')));
    const int index = std::stoi(action.substr(action.find(':') + 1));
    // Gaps are allowed, but an index not above this producer's last one means a repeat or a
    // reorder.
    auto [it, fresh] = last_seen.try_emplace(producer, index);
    if (!fresh) {
      ASSERT_GT(index, it->second) << "out of order or twice: " << action;
      it->second = index;
    }
  }
}

}  // namespace
}  // namespace velkor::cloud
