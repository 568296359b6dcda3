#pragma once
// LocalProxyEvent: one audit event, as published into the event ring.

#include <string>
#include <variant>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace velkor::model {

/// An audited action with free-form details: published for every blocked request (after its
/// LogBlock) and every redacted chat request.
struct LogAudit {
  std::string action;
  boost::json::value metadata = boost::json::object();

  friend bool operator==(const LogAudit&, const LogAudit&) = default;
};

/// A blocked request: `reason` is the first finding's description, `payload` the scanned text after
/// redaction.
struct LogBlock {
  std::string reason;
  std::string payload;

  friend bool operator==(const LogBlock&, const LogBlock&) = default;
};

/// One audit event. Copied by value (deep copy). The default value is a LogAudit with an empty
/// `action` and an empty JSON object as `metadata`.
using LocalProxyEvent = std::variant<LogAudit, LogBlock>;

}  // namespace velkor::model
