#pragma once
// One step of the audit upload: the next batch of events out of the ring and up to the cloud.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/engine/sequence.hpp"
#include "src/cloud/cloud_api.hpp"
#include "src/state/app_state.hpp"

namespace velkor::cloud {

/// The audit upload's state: its client, copies of the key and the URL, the time limits of each upload,
/// the ring it alone consumes, the registered consumer position and the next sequence number to upload
/// (0 at start). Used by one coroutine at a time.
class AuditUploader {
 public:
  enum class Step {
    Idle,      ///< nothing published beyond the position; no request made
    Skipped,   ///< every event of the batch's range was lost; position moved past it, no request
    Uploaded,  ///< the batch was accepted (status 200 to 299); position moved past it
    Failed,    ///< no answer head (also: key not sendable, limit reached), or a status outside 200 to 299;
               ///< position unchanged
  };

  AuditUploader(CloudClient client, std::string api_key, std::string cloud_url,
                std::shared_ptr<state::EventRing> events,
                std::shared_ptr<tormid::engine::Sequence> consumer_sequence, CloudLimits limits = kCloudLimits);

  /// Takes the batch at the current position (take_batch) and, unless it is empty, POSTs it as
  /// {"events":[...]} to `cloud_url` + "/api/v1/proxy/audit" with `x-api-key` and Content-Type
  /// "application/json", within the limits. Only the status counts: the exchange ends with the answer's
  /// head and its body is never read, so a body that stalls holds nothing up. On Uploaded and
  /// Skipped, `consumer_sequence` is set to the range's last sequence number and the position moves
  /// one past it. On Uploaded the ring's slots of the range are released (EventRing::release), so an
  /// acknowledged event's memory is given back at once; on Failed they keep their events for the retry.
  /// Logs nothing.
  [[nodiscard]] boost::asio::awaitable<Step> step();

  /// The sequence number of the next event to upload.
  [[nodiscard]] std::int64_t next_sequence() const noexcept { return next_sequence_; }

 private:
  void advance_past(std::int64_t last) noexcept;

  CloudClient client_;
  std::string api_key_;
  std::string cloud_url_;
  std::shared_ptr<state::EventRing> events_;
  std::shared_ptr<tormid::engine::Sequence> consumer_sequence_;
  CloudLimits limits_;
  std::int64_t next_sequence_ = 0;
};

}  // namespace velkor::cloud
