#pragma once
// The findings that raise a blocked request's risk score to 100.

#include <span>

#include "src/model/finding.hpp"

namespace velkor::proxy {

/// True when some finding's rule_name contains "Destructive" or "Privilege" (exact case), as the
/// built-in command rules "Destructive File Deletion" and "Privilege Escalation" do.
/// Example: a "Privilege Escalation" finding -> true; "privileged" -> false.
[[nodiscard]] bool has_dangerous_finding(std::span<const model::Finding> findings) noexcept;

}  // namespace velkor::proxy
