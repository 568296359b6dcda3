#include "src/cloud/audit_upload.hpp"

#include <utility>

#include "src/cloud/audit_batch.hpp"
#include "src/cloud/event_json.hpp"

namespace velkor::cloud {

AuditUploader::AuditUploader(CloudClient client, std::string api_key, std::string cloud_url,
                             std::shared_ptr<state::EventRing> events,
                             std::shared_ptr<tormid::engine::Sequence> consumer_sequence, CloudLimits limits)
    : client_(std::move(client)),
      api_key_(std::move(api_key)),
      cloud_url_(std::move(cloud_url)),
      events_(std::move(events)),
      consumer_sequence_(std::move(consumer_sequence)),
      limits_(limits) {}

void AuditUploader::advance_past(std::int64_t last) noexcept {
  consumer_sequence_->set(last);
  next_sequence_ = last + 1;
}

boost::asio::awaitable<AuditUploader::Step> AuditUploader::step() {
  auto batch = take_batch(*events_, next_sequence_);
  if (!batch) co_return Step::Idle;
  if (batch->events.empty()) {
    advance_past(batch->last);
    co_return Step::Skipped;
  }
  auto request = cloud_request("POST", cloud_url_, kAuditPath, api_key_, limits_);
  if (!request) co_return Step::Failed;
  request->headers.emplace_back("Content-Type", "application/json");
  request->body = audit_body(batch->events);
  request->read_body = false;  // only the status counts
  batch->events.clear();  // the body holds them now; free the copies before waiting on the network
  const auto answer = co_await client_(std::move(*request));
  // An answer whose body breaks off after a 2xx head is still a success.
  const unsigned status = answer_status(answer);
  if (status < 200 || status > 299) co_return Step::Failed;  // the events stay in the ring for the retry
  // Acknowledged: the slots need not hold these events' memory until producers come round again.
  for (std::int64_t sequence = batch->first; sequence <= batch->last; ++sequence) events_->release(sequence);
  advance_past(batch->last);
  co_return Step::Uploaded;
}

}  // namespace velkor::cloud
