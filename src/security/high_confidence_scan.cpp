#include "src/security/high_confidence_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "src/detection/fatal.hpp"
#include "src/detection/secret_rules.hpp"
#include "src/regex/regex_set.hpp"
#include "src/canon/hardened_limits.hpp"

namespace velkor::security {

namespace {

// The secret rows whose names are HIGH_CONFIDENCE_RULES, in table order, and a set of their patterns
// alone: a form costs one pass of this smaller set rather than of the plain scan's prefilter, whose
// other patterns could only report findings that the hardened scan drops. Built once.
struct HighConfidenceRows {
  std::vector<std::size_t> rows;  // set index i stands for secret row rows[i]
  platform::RegexSet set;
};

const HighConfidenceRows& high_confidence_rows() {
  static const HighConfidenceRows* const built = [] {
    const auto& rules = detection::secret_rules();
    std::vector<std::size_t> rows;
    std::vector<std::string_view> patterns;
    for (std::size_t row = 0; row < detection::kSecretRuleCount; ++row) {
      if (std::find(HIGH_CONFIDENCE_RULES.begin(), HIGH_CONFIDENCE_RULES.end(), rules[row].name) !=
          HIGH_CONFIDENCE_RULES.end()) {
        rows.push_back(row);
        patterns.push_back(rules[row].pattern);
      }
    }
    auto compiled = platform::RegexSet::compile(patterns);
    if (!compiled) {
      detection::detail::fail_built_in("valid secret patterns", compiled.error().message);
    }
    return new HighConfidenceRows{std::move(rows), std::move(*compiled)};
  }();
  return *built;
}

}  // namespace

std::vector<Finding> high_confidence_findings(std::string_view text) {
  const auto& rules = detection::secret_rules();
  const auto& regexes = detection::secret_regexes();
  const HighConfidenceRows& high = high_confidence_rows();

  std::vector<int> hits;
  if (!high.set.match(text, hits)) {
    // No answer from the set (RE2 out of memory): every row's own pattern looks.
    hits.clear();
    for (std::size_t i = 0; i < high.rows.size(); ++i) hits.push_back(static_cast<int>(i));
  }
  std::vector<Finding> findings;
  for (const int hit : hits) {  // ascending set index, so in table order
    const std::size_t row = high.rows[static_cast<std::size_t>(hit)];
    if (const auto match = regexes[row].find(text)) {
      findings.push_back(
          {std::string(rules[row].name), std::string(*match), std::string(rules[row].description)});
    }
  }
  return findings;
}

}  // namespace velkor::security
