#pragma once
// Drains the audit event ring and uploads the events to the cloud in batches.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/engine/sequence.hpp"
#include "src/cloud/audit_upload.hpp"
#include "src/state/app_state.hpp"

namespace velkor::cloud {

/// How often the ring is looked at while there is nothing to upload.
inline constexpr std::chrono::milliseconds kAuditIdlePoll{100};
/// The pause after a failed upload before the same events are tried again.
inline constexpr std::chrono::seconds kAuditFailurePause{5};

/// Runs for the life of the process as the ring's only consumer: uploads the published events in
/// sequence order, in batches of at most 50 sent back to back, each upload within kCloudLimits; looks
/// again every 100 ms while idle; after a failed upload logs WARN "Audit flush to Cloud failed — retrying
/// in 5s", waits 5 s and starts again with the same first event. Events lost in the ring are left out.
/// `consumer_sequence` is the position registered in the ring; it is set to the last uploaded sequence
/// number after each successful upload. An exception that escapes a step is logged at ERROR and
/// followed by the same 5 s (see run_audit_flush).
boost::asio::awaitable<void> audit_flush_task(std::string api_key, std::string cloud_url,
                                              std::shared_ptr<state::EventRing> events,
                                              std::shared_ptr<tormid::engine::Sequence> consumer_sequence);

/// The pauses of the audit upload's loop.
struct AuditPauses {
  std::chrono::milliseconds idle;     ///< nothing to upload
  std::chrono::milliseconds failure;  ///< after a failed upload, or a step that threw
};
inline constexpr AuditPauses kAuditPauses{kAuditIdlePoll, kAuditFailurePause};

/// The loop of audit_flush_task over `uploader`: the next step at once after an upload or a skipped
/// range, `pauses.idle` after an idle step, WARN "Audit flush to Cloud failed — retrying in 5s" and
/// `pauses.failure` after a failed one. A step that throws is logged at ERROR as "audit flush cycle
/// failed: <what>" and followed by `pauses.failure` (run_task_cycles); the position stays where it was.
/// Returns only when a pause is cancelled. `uploader` must outlive it.
boost::asio::awaitable<void> run_audit_flush(AuditUploader& uploader, AuditPauses pauses);

}  // namespace velkor::cloud
