#pragma once
// The next batch of audit events to upload, copied out of the event ring.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/state/app_state.hpp"

namespace velkor::cloud {

/// The most events in one upload.
inline constexpr std::int64_t kAuditBatchSize = 50;

/// A range of sequence numbers [first, last] and copies of its events that were still held, in
/// sequence order. `events` is empty when every event of the range was lost.
struct AuditBatch {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::vector<model::LocalProxyEvent> events;
};

/// The batch that starts at `next_sequence`: up to kAuditBatchSize sequence numbers, ending at the
/// ring's published position at the latest; events that the ring reports as lost are left out.
/// std::nullopt when nothing is published at or beyond `next_sequence`.
/// Example: with events 0..119 published, take_batch(ring, 0) covers 0..49, take_batch(ring, 100)
/// covers 100..119.
/// Must be called from the ring's single consumer only.
[[nodiscard]] std::optional<AuditBatch> take_batch(const state::EventRing& ring, std::int64_t next_sequence);

}  // namespace velkor::cloud
