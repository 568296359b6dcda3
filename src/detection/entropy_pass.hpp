#pragma once
// The entropy pass of the secret provider over one segment.

#include <string_view>
#include <vector>

#include "src/detection/overlap_index.hpp"
#include "src/security/finding.hpp"

namespace velkor::detection::detail {

/// The rule name and description of an entropy finding.
inline constexpr std::string_view kEntropyRuleName = "High-Entropy Secret";
inline constexpr std::string_view kEntropyDescription =
    "High-entropy string likely to be a secret or credential.";

/// Calls `on_token(std::string_view)` for every token of `segment`, in order, empty ones included.
/// Tokens are separated by each White_Space character and by each of " ' ( ) , ; and the backtick;
/// the piece after the last separator is a token too. "a=b, c" gives "a=b", "", "c".
template <class OnToken>
void for_each_token(std::string_view segment, OnToken&& on_token);

/// Appends to `findings` one "High-Entropy Secret" finding (plain description) for every token of
/// `segment`, in order, that passes: length 20 to 200 bytes; not `entropy::is_identifier_like`; only
/// ASCII letters, digits and + - . / = _ with at least one letter and two digits; entropy of at least
/// 4.2; and no overlap with a finding already in `findings` (checked through `overlaps`, which must
/// have seen only this list). The match text is the whole token.
void entropy_pass(std::string_view segment, std::vector<security::Finding>& findings,
                  OverlapIndex& overlaps);

}  // namespace velkor::detection::detail

#include "src/detection/entropy_pass_inl.hpp"
