#pragma once
// The pattern dialect of the whole system, mapped onto RE2's syntax.
//
// Patterns (built-in and workspace alike) are written for an engine whose classes are Unicode-aware
// and which has a few constructs RE2 lacks; `translate_pattern` rewrites each pattern into RE2's
// syntax with exactly the same meaning, or refuses it. What differs from RE2:
// - \d \s \w (and \D \S \W) are Unicode-aware, outside and inside classes (regex_perl_class.hpp);
// - classes nest and take the set operations && -- ~~ (regex_class.hpp);
// - \p{..} takes long and loose names, scripts, script extensions and binary properties
//   (regex_property.hpp);
// - the verbose flag x: in (?x), (?ix), (?x:...) and up to (?-x), whitespace (the 25 White_Space
//   characters) and '#' up to the end of the line are ignored outside classes; inside a class
//   they are members, and an escaped space "\ " stays a space;
// - RE2's any-byte escape \C is not in the dialect: it can end a match inside a UTF-8 character.
//
// The word boundary \b (and \B) is RE2's, which is ASCII: there a word character is [0-9A-Za-z_]
// only, so a non-ASCII letter, mark, digit or connector counts as a non-word character. This is
// the one place where the dialect (a Unicode-aware \b) is not met, and no RE2 option changes it;
// an exact Unicode boundary would need another engine, measured 100-600 times slower on any text
// with a non-ASCII byte. It shows only where a non-ASCII word character touches the boundary.
// Beside an ASCII word character, as in the secret and e-mail patterns, it only adds matches: a
// key glued to Chinese text still matches "\bvlk_...". Beside a non-ASCII character (a workspace
// pattern's "é\b", the card pattern's \d on a digit of another script) it may match less.

#include <boost/system/result.hpp>

#include <string>
#include <string_view>

#include "src/regex/regex_error.hpp"

namespace velkor::regex {

/// Rewrites a pattern of the dialect into RE2's syntax with the same meaning, leaving every other
/// construct as it is for RE2 to accept or reject:
/// - outside a class: \d -> \p{Nd}, \s -> [<White_Space>], \w -> [\p{L}\p{M}\p{Nd}\p{Pc}], and
///   \D -> \P{Nd}, \S -> [^<White_Space>], \W -> [^\p{L}\p{M}\p{Nd}\p{Pc}];
/// - every bracket class is re-spelled member by member, or computed and spelled out as ranges
///   when it holds a set operation or a nested class (detail::translate_class);
/// - property escapes get RE2's category names or ICU's ranges; \xHH and octal escapes become
///   "\x{..}";
/// - verbose parts lose their whitespace and comments, and the x flag leaves the flag groups.
/// An escaped backslash ("\\d") is a literal backslash and a 'd'; the text between \Q and \E is
/// literal.
/// Error (the pattern "does not compile"): \C; a class or property the dialect cannot read
/// (regex_class.hpp, regex_property.hpp); in verbose mode, a layout whose meaning would hang on
/// the ignored text: whitespace or a comment inside a counted repetition "{2, 3}", before a
/// repetition operator that follows "(" or another repetition ("( ?i)", "a+ ?"); a repetition of
/// an x-only flag group ("(?x)*"); a flag group naming x twice; a translation longer than 1 MiB
/// (spelled-out classes). Example: "[A-Z\s]+" gives
/// "[A-Z\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]+".
/// Pure; safe from any thread.
[[nodiscard]] boost::system::result<std::string, RegexError> translate_pattern(std::string_view pattern);

}  // namespace velkor::regex
