#pragma once
// The bracket classes of the dialect, translated into RE2 classes.

#include <boost/system/result.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "src/regex/regex_error.hpp"

namespace velkor::regex::detail {

/// Translates the bracket class that starts at pattern[start] == '[' and appends its RE2 form to
/// `out`; returns the index just after the class. `fold` says whether (?i) is on there.
///
/// The dialect's classes, beyond RE2's:
/// - nested classes are members: "[a[^b]]" is a, or anything but b (RE2 would read "[a[^b]" and a
///   literal ']');
/// - "&&", "--" and "~~" between members are intersection, difference and symmetric difference;
///   they bind less tightly than the members around them and are applied left to right:
///   "[a-z&&[^aeiou]]" is the consonants, "[\w--\d]" the word characters that are not digits;
/// - \d \s \w (and negations) are Unicode-aware, \p{..} takes long names (regex_property.hpp).
/// A leading ']' is a member, as is '-' first or last; "[:name:]" is one ASCII class.
/// A class RE2 can spell member by member stays in RE2's syntax; one with a set operation, a
/// nested class or a negated category group is computed from ICU's tables and spelled out as
/// ranges. Under (?i) each operand of a set operation and each negated member is closed over case
/// folding first, as RE2 does for its own negated members.
///
/// Error: a class that does not close, an operator without an operand, a range whose ends are not
/// single characters or run backwards, an escape the dialect does not have (\C among them), an
/// unknown "[:name:]" or property, classes nested more than 32 deep, invalid UTF-8.
/// Example: "[a-c--b]" gives "[\x{61}\x{63}]".
[[nodiscard]] boost::system::result<std::size_t, RegexError> translate_class(std::string_view pattern,
                                                                             std::size_t start, bool fold,
                                                                             std::string& out);

}  // namespace velkor::regex::detail
