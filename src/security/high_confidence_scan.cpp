#include "src/security/high_confidence_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "src/detection/fatal.hpp"
#include "src/detection/secret_rules.hpp"
#include "src/regex/regex_prefilter.hpp"
#include "src/text/utf8.hpp"
#include "src/regex/regex_set.hpp"
#include "src/canon/hardened_limits.hpp"

namespace velkor::security {

namespace {

// The secret rows whose names are HIGH_CONFIDENCE_RULES, in table order, a set of their patterns
// alone (a form costs one pass of this smaller set rather than of the plain scan's prefilter, whose
// other patterns could only report findings that the hardened scan drops) and the literal
// prefilter of the same patterns, which rules most forms out before any pattern runs. Built once.
struct HighConfidenceRows {
  std::vector<std::size_t> rows;       // set index i stands for secret row rows[i]
  std::vector<std::size_t> rule_bits;  // and for HIGH_CONFIDENCE_RULES[rule_bits[i]]
  regex::RegexSet set;
  regex::RegexPrefilter prefilter;
};

const HighConfidenceRows& high_confidence_rows() {
  static const HighConfidenceRows* const built = [] {
    const auto& rules = detection::secret_rules();
    std::vector<std::size_t> rows;
    std::vector<std::size_t> rule_bits;
    std::vector<std::string_view> patterns;
    for (std::size_t row = 0; row < detection::kSecretRuleCount; ++row) {
      const auto* name = std::find(canon::HIGH_CONFIDENCE_RULES.begin(), canon::HIGH_CONFIDENCE_RULES.end(), rules[row].name);
      if (name != canon::HIGH_CONFIDENCE_RULES.end()) {
        rows.push_back(row);
        rule_bits.push_back(static_cast<std::size_t>(name - canon::HIGH_CONFIDENCE_RULES.begin()));
        patterns.push_back(rules[row].pattern);
      }
    }
    auto compiled = regex::RegexSet::compile(patterns);
    if (!compiled) {
      detection::detail::fail_built_in("valid secret patterns", compiled.error().message);
    }
    auto prefilter = regex::RegexPrefilter::compile(patterns);
    if (!prefilter) {
      detection::detail::fail_built_in("valid secret patterns", prefilter.error().message);
    }
    return new HighConfidenceRows{std::move(rows), std::move(rule_bits), std::move(*compiled),
                                  std::move(*prefilter)};
  }();
  return *built;
}

}  // namespace

std::vector<model::Finding> high_confidence_findings(std::string_view text, HighConfidenceMask wanted) {
  const auto& rules = detection::secret_rules();
  const auto& regexes = detection::secret_regexes();
  const HighConfidenceRows& high = high_confidence_rows();

  // The set indices still wanted whose pattern may match at all. In ASCII text with every rule
  // still wanted the literals are left to the set: words hold the case-insensitive literals there
  // often enough ("has can" holds "asca") that the prefilter seldom rules a form out.
  const bool prefilter = !wanted.all() || !text::utf8::is_ascii(text);
  const std::uint64_t possible = prefilter ? high.prefilter.possible(text) : ~std::uint64_t{0};
  std::vector<int> candidates;
  for (std::size_t i = 0; i < high.rows.size(); ++i) {
    if ((possible >> i & 1U) != 0 && wanted.test(high.rule_bits[i])) candidates.push_back(static_cast<int>(i));
  }
  std::vector<int> hits;
  if (candidates.size() <= 1) {
    hits = std::move(candidates);  // the row's own pattern answers in one pass
  } else if (!high.set.match(text, hits)) {
    hits = std::move(candidates);  // no answer from the set (RE2 out of memory): each row looks
  }
  std::vector<model::Finding> findings;
  for (const int hit : hits) {  // ascending set index, so in table order
    const std::size_t row = high.rows[static_cast<std::size_t>(hit)];
    if (!wanted.test(high.rule_bits[static_cast<std::size_t>(hit)])) continue;
    if (const auto match = regexes[row].find(text)) {
      findings.push_back(
          {std::string(rules[row].name), std::string(*match), std::string(rules[row].description)});
    }
  }
  return findings;
}

}  // namespace velkor::security
