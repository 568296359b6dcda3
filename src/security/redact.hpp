#pragma once
// Redaction: replace what findings matched by a marker naming the rule.

#include <span>
#include <string>
#include <string_view>

#include "src/model/finding.hpp"

namespace velkor::security {

/// The marker of a rule: "[REDACTED_" + label + "]", the label being `rule_name` upper-cased with
/// the full Unicode mapping (U+00DF gives "SS"), each space U+0020 turned into "_" and every ':',
/// '(' and
/// ')' removed. "PII (Email)" gives "[REDACTED_PII_EMAIL]"; "" gives "[REDACTED_]".
[[nodiscard]] std::string redaction_marker(std::string_view rule_name);

/// A copy of `content` in which, finding by finding in list order, every non-overlapping occurrence
/// (left to right, byte for byte) of the finding's `match_text` that lies wholly outside the markers
/// placed by earlier findings is replaced by the finding's marker. A marker, once placed, is never
/// matched again: a `match_text` "KEY" leaves "[REDACTED_AWS_ACCESS_KEY]" whole, and one that reaches
/// into a marker is not replaced there. So two findings with the same `match_text` give markers of the
/// first one's rule only, and the result is at most `content` plus one marker per occurrence.
/// Findings with an empty `match_text` are skipped; a `match_text` that does not occur changes nothing.
/// Example: "a aaa" with a finding {"x", "aa"} gives "a [REDACTED_X]a".
/// Cost: the match texts are sought all together in one pass over `content`, so the time grows with
/// the length of the text plus the findings and their occurrences, not with their product.
/// Cannot fail; touches nothing but its arguments (which it does not change) and its result.
[[nodiscard]] std::string redact_secrets(std::string_view content,
                                         std::span<const model::Finding> findings);

}  // namespace velkor::security
