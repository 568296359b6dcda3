#pragma once
// The entropy pass of the secret provider over one segment.

#include <string_view>
#include <vector>

#include "src/detection/overlap_index.hpp"
#include "src/model/finding.hpp"

namespace velkor::detection::detail {

/// The rule name and description of an entropy finding.
inline constexpr std::string_view kEntropyRuleName = "High-Entropy Secret";
inline constexpr std::string_view kEntropyDescription =
    "High-entropy string likely to be a secret or credential.";

/// Appends to `findings` one "High-Entropy Secret" finding (plain description) for every token of
/// `segment`, in order, that passes, in this order: length 20 to 200 bytes; not
/// `entropy::is_identifier_like`; only ASCII letters, digits and + - . / = _ with at least one letter
/// and two digits; entropy of at least 4.2; no overlap with a finding already in `findings` (asked
/// through `overlaps`, which must never have seen another list). The match text is the whole token.
/// Tokens are split as token_scanner.hpp describes.
void entropy_pass(std::string_view segment, std::vector<model::Finding>& findings,
                  OverlapIndex& overlaps);

}  // namespace velkor::detection::detail
