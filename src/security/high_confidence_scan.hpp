#pragma once
// The findings of a canonical form that the hardened scan can accept.

#include <bitset>
#include <string_view>
#include <vector>

#include "src/canon/hardened_limits.hpp"
#include "src/model/finding.hpp"

namespace velkor::security {

/// Bit i stands for HIGH_CONFIDENCE_RULES[i].
using HighConfidenceMask = std::bitset<canon::HIGH_CONFIDENCE_RULES.size()>;

/// The findings whose rule name is one of HIGH_CONFIDENCE_RULES and set in `wanted` among those that
/// the registry's providers give for `text` scanned as a Prompt without workspace rules, in the same
/// order.
///
/// Only the secret provider's rule pass can produce such names (the entropy test, the personal-data
/// provider and the command provider use other names; the custom provider has no rules here), so
/// only that pass is run, for the six rows: for each row in table order whose pattern a set of the six
/// rows' patterns reports, the first match of the row's own pattern, with the row's name and
/// description. The entropy and personal-data passes, which cost most of a scan, are skipped, and
/// so is every row not wanted or whose pattern's literals (regex::RegexPrefilter) are not in
/// `text` (looked for unless the text is ASCII and every row is wanted); when one row is left, its
/// own pattern runs without the set.
/// Thread-safe; builds the secret rule tables on first use.
[[nodiscard]] std::vector<model::Finding> high_confidence_findings(
    std::string_view text, HighConfidenceMask wanted = HighConfidenceMask().set());

}  // namespace velkor::security
