#pragma once
// The JSON form in which audit events leave the process.

#include <span>
#include <string>

#include "src/model/local_proxy_event.hpp"

namespace velkor::cloud {

/// Appends one event in its JSON form: an object with one key, the variant's name, holding the
/// variant's fields with their keys in ascending order, written compactly:
/// {"LogAudit":{"action":...,"metadata":...}} or {"LogBlock":{"payload":...,"reason":...}}.
/// The metadata value is written with json::write_sorted (keys sorted at every depth).
void append_event_json(std::string& out, const model::LocalProxyEvent& event);

/// The body of one audit upload: {"events":[...]} with the events in the given order, written compactly
/// with the keys of every object, at every depth, in ascending byte order (the same bytes as
/// json::write_sorted gives for that body as a JSON value).
/// Example: one LogBlock with reason "r" and payload "p" gives
/// {"events":[{"LogBlock":{"payload":"p","reason":"r"}}]}.
[[nodiscard]] std::string audit_body(std::span<const model::LocalProxyEvent> events);

}  // namespace velkor::cloud
