#pragma once
// AppState: the program's state, created once at start-up; HandlerState: the part of it that the route
// handlers receive.

#include <memory>
#include <string>

#include "core/engine/generic_ring_buffer.hpp"
#include "src/model/local_proxy_event.hpp"
#include "src/state/rule_set.hpp"

namespace velkor::state {

/// The audit event ring: many handlers publish, the audit upload is its only consumer.
using EventRing = tormid::engine::GenericRingBuffer<model::LocalProxyEvent>;

/// What a route handler uses: the rule set it reads and the ring it publishes into; no credential.
/// Copied into every handler call; the copies share the two objects.
struct HandlerState {
  std::shared_ptr<RuleSet> rules;     ///< workspace rules; handlers read, the rule sync writes
  std::shared_ptr<EventRing> events;  ///< audit event ring; handlers publish
};

/// The texts are duplicated by a copy, the two handles shared, so every copy sees the same rule set and
/// the same ring. The API key and the cloud URL go to the background tasks only; the handlers get
/// for_handlers().
struct AppState {
  std::shared_ptr<RuleSet> rules;      ///< workspace rules; handlers read, the rule sync writes
  std::string api_key;                 ///< workspace API key, trimmed; used by the background tasks
  std::string cloud_url;               ///< cloud API base URL without a trailing "/"
  std::shared_ptr<EventRing> events;   ///< audit event ring; handlers publish

  /// The handlers' part: the rule set and the ring, shared.
  [[nodiscard]] HandlerState for_handlers() const { return HandlerState{rules, events}; }
};

}  // namespace velkor::state
