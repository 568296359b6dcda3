#pragma once
// Finding: one detection result of the engine.
//
// Header-only on purpose: the detection library produces findings but sits below the security
// library, so it must not link against it.

#include <string>

namespace velkor::model {

/// One detection result: three owned UTF-8 texts. A plain value; copying it copies the texts. It
/// carries no position, score or provider name. The field names, in this order, are also the JSON
/// keys of a finding in an intercept response.
struct Finding {
  /// The name of the rule or detector that fired: a built-in rule's name ("AWS Access Key"), a
  /// detector name ("High-Entropy Secret", "PII (Email)") or a workspace rule's name.
  std::string rule_name;
  /// The matched text, copied out of the scanned text.
  std::string match_text;
  /// A sentence for people.
  std::string description;

  friend bool operator==(const Finding&, const Finding&) = default;
};

}  // namespace velkor::model
