#pragma once
// Drains the audit event ring and uploads the events to the cloud in batches.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/engine/sequence.hpp"
#include "src/state/app_state.hpp"

namespace velkor::cloud {

/// How often the ring is looked at while there is nothing to upload.
inline constexpr std::chrono::milliseconds kAuditIdlePoll{100};
/// The pause after a failed upload before the same events are tried again.
inline constexpr std::chrono::seconds kAuditFailurePause{5};

/// Runs for the life of the process as the ring's only consumer: uploads the published events in
/// sequence order, in batches of at most 50 sent back to back, each upload within kCloudLimits; looks again every 100 ms while idle;
/// after a failed upload logs WARN "Audit flush to Cloud failed — retrying in 5s", waits 5 s and
/// starts again with the same first event. Events lost in the ring are left out. `consumer_sequence` is
/// the position registered in the ring; it is set to the last uploaded sequence number after each
/// successful upload.
boost::asio::awaitable<void> audit_flush_task(std::string api_key, std::string cloud_url,
                                              std::shared_ptr<proxy::EventRing> events,
                                              std::shared_ptr<tormid::engine::Sequence> consumer_sequence);

}  // namespace velkor::cloud
