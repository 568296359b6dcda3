#include "src/security/high_confidence_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "src/detection/context.hpp"
#include "src/detection/secret_rules.hpp"
#include "src/security/hardened_limits.hpp"

namespace velkor::security {

std::vector<Finding> high_confidence_findings(std::string_view text) {
  const auto& rules = detection::secret_rules();
  const auto& regexes = detection::secret_regexes();
  const detection::DetectionContext context(text, {}, detection::ContentKind::Prompt);
  const std::uint32_t hits = context.builtin_hits(0);

  std::vector<Finding> findings;
  for (std::size_t row = 0; row < detection::kSecretRuleCount; ++row) {
    if ((hits & (std::uint32_t{1} << row)) == 0) continue;
    const auto& rule = rules[row];
    if (std::find(HIGH_CONFIDENCE_RULES.begin(), HIGH_CONFIDENCE_RULES.end(), rule.name) ==
        HIGH_CONFIDENCE_RULES.end()) {
      continue;
    }
    if (const auto match = regexes[row].find(text)) {
      findings.push_back(
          {std::string(rule.name), std::string(*match), std::string(rule.description)});
    }
  }
  return findings;
}

}  // namespace velkor::security
