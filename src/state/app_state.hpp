#pragma once
// AppState: the state every handler receives, created once at start-up.

#include <memory>
#include <string>

#include "core/engine/generic_ring_buffer.hpp"
#include "src/model/local_proxy_event.hpp"
#include "src/state/rule_set.hpp"

namespace velkor::proxy {

/// The audit event ring: many handlers publish, the audit upload is its only consumer.
using EventRing = tormid::engine::GenericRingBuffer<LocalProxyEvent>;

/// Copied into every handler call: the texts are duplicated, the two handles shared, so every copy
/// sees the same rule set and the same ring.
struct AppState {
  std::shared_ptr<RuleSet> rules;      ///< workspace rules; handlers read, the rule sync writes
  std::string api_key;                 ///< workspace API key, trimmed; used by the background tasks
  std::string cloud_url;               ///< cloud API base URL without a trailing "/"
  std::shared_ptr<EventRing> events;   ///< audit event ring; handlers publish
};

}  // namespace velkor::proxy
