#pragma once
// The eight built-in secret rules, their compiled patterns and the prefilter set.

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "src/regex/regex.hpp"
#include "src/regex/regex_prefilter.hpp"
#include "src/regex/regex_set.hpp"

namespace velkor::detection {

/// One built-in secret rule: three constant texts.
struct StaticRule {
  std::string_view name;         ///< the `rule_name` of its findings
  std::string_view pattern;      ///< the regular expression
  std::string_view description;  ///< the `description` of its findings (prefixed for diffs)
};

/// Number of built-in secret rules.
inline constexpr std::size_t kSecretRuleCount = 8;

/// Pattern indices of `secret_set` beyond the eight rows.
inline constexpr int kEmailSetIndex = 8;
inline constexpr int kCardSetIndex = 9;

/// The eight rules in their fixed order; row i is index i of `secret_regexes` and of `secret_set`,
/// and the order of one segment's rule findings. A constant table.
[[nodiscard]] const std::array<StaticRule, kSecretRuleCount>& secret_rules();

/// Element i is the pattern of row i compiled on its own. Built on the first call (thread-safely;
/// a concurrent caller waits), immutable afterwards. A pattern that does not compile ends the
/// process with "valid secret pattern: <error>".
[[nodiscard]] const std::vector<regex::Regex>& secret_regexes();

/// The prefilter set, built like `secret_regexes` (failure: "valid secret patterns: <error>").
/// Patterns 0 to 7 are the eight rows in table order; pattern 8 (kEmailSetIndex) is the e-mail
/// pattern and pattern 9 (kCardSetIndex) the card candidate pattern of pii_patterns.hpp, so that one
/// pass over a segment decides for both the secret and the personal-data provider which single
/// patterns need to run at all.
[[nodiscard]] const regex::RegexSet& secret_set();

/// The literal prefilter of the eight rows (bit i: row i), built like `secret_regexes` (failure:
/// "valid secret patterns: <error>"). Every row has literals, so a text without any of them
/// needs no pass of the rows' patterns.
[[nodiscard]] const regex::RegexPrefilter& secret_prefilter();

}  // namespace velkor::detection
