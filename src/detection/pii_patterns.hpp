#pragma once
// The two personal-data patterns and their once-built compiled forms.

#include <string_view>

#include "src/regex/regex.hpp"

namespace velkor::detection {

/// An e-mail address: ASCII local part, domain and top-level domain between word boundaries.
inline constexpr std::string_view kEmailPattern = R"(\b[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}\b)";

/// A payment card candidate: 13 to 19 digits, each optionally followed by one space or hyphen,
/// between word boundaries. \d is any Unicode decimal digit; only ASCII digits count later.
inline constexpr std::string_view kCardCandidatePattern = R"(\b(?:\d[ -]?){13,19}\b)";

/// `kEmailPattern` compiled, built on the first call (thread-safely), then the same object for the
/// life of the process. A compile failure ends the process with "valid email regex: <error>".
[[nodiscard]] const regex::Regex& email_regex();

/// `kCardCandidatePattern` compiled, as `email_regex`; failure message "valid card regex".
[[nodiscard]] const regex::Regex& card_candidate_regex();

}  // namespace velkor::detection
