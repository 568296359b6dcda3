/*
 * Copies the next range of published events out of the ring without consuming them; the caller
 * moves its own position on from the returned first and last.
 */
#include "src/cloud/audit_batch.hpp"

#include <algorithm>

namespace velkor::cloud {

std::optional<AuditBatch> take_batch(const state::EventRing& ring, std::int64_t next_sequence) {
  const std::int64_t published = ring.cursor();
  if (next_sequence > published) return std::nullopt;
  AuditBatch batch;
  batch.first = next_sequence;
  batch.last = std::min(published, next_sequence + kAuditBatchSize - 1);
  batch.events.reserve(static_cast<std::size_t>(batch.last - batch.first + 1));
  for (std::int64_t sequence = batch.first; sequence <= batch.last; ++sequence) {
    // get returns nothing for a lost event, so `events` can be shorter than the range.
    if (auto event = ring.get(sequence)) batch.events.push_back(std::move(*event));
  }
  return batch;
}

}  // namespace velkor::cloud
