/*
 * Scans findings for a rule name containing "Destructive" or "Privilege"; std::any_of stops at the
 * first match, and an empty span gives false.
 */
#include "src/proxy/dangerous_finding.hpp"

#include <algorithm>
#include <string_view>

namespace velkor::proxy {

bool has_dangerous_finding(std::span<const model::Finding> findings) noexcept {
  return std::any_of(findings.begin(), findings.end(), [](const model::Finding& finding) {
    const std::string_view name = finding.rule_name;
    return name.find("Destructive") != std::string_view::npos || name.find("Privilege") != std::string_view::npos;
  });
}

}  // namespace velkor::proxy
