#pragma once
// The JSON form in which audit events leave the process.

#include <span>
#include <string>

#include <boost/json/value.hpp>

#include "src/proxy/state/local_proxy_event.hpp"

namespace velkor::cloud {

/// One event as a JSON object with one key, the variant's name, holding the variant's fields:
/// {"LogAudit":{"action":...,"metadata":...}} or {"LogBlock":{"payload":...,"reason":...}}.
/// The metadata value is copied as it is.
[[nodiscard]] boost::json::value event_json(const proxy::LocalProxyEvent& event);

/// The body of one audit upload: {"events":[...]} with the events in the given order, written compactly
/// with the keys of every object, at every depth, in ascending byte order.
/// Example: one LogBlock with reason "r" and payload "p" gives
/// {"events":[{"LogBlock":{"payload":"p","reason":"r"}}]}.
[[nodiscard]] std::string audit_body(std::span<const proxy::LocalProxyEvent> events);

}  // namespace velkor::cloud
