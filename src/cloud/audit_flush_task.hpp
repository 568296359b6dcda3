#pragma once
// Drains the audit event ring and uploads the events to the cloud in batches.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/engine/sequence.hpp"
#include "src/proxy/state/app_state.hpp"

namespace velkor::cloud {

/// Runs for the life of the process as the ring's only consumer. `consumer_sequence` is the position
/// registered in the ring; it is set to the last uploaded sequence number after each successful upload.
boost::asio::awaitable<void> audit_flush_task(std::string api_key, std::string cloud_url,
                                              std::shared_ptr<proxy::EventRing> events,
                                              std::shared_ptr<tormid::engine::Sequence> consumer_sequence);

}  // namespace velkor::cloud
