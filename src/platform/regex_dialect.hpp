#pragma once
// The pattern dialect of the whole system, mapped onto RE2's syntax.
//
// Patterns are written for an engine whose Perl classes are Unicode-aware: \d is any decimal digit
// (Nd), \s any of the 25 White_Space characters, \w any letter, mark, decimal digit or connector
// punctuation. RE2's own \d \s \w are ASCII (its \s even lacks U+000B), so every pattern goes
// through `translate_pattern` before RE2 sees it.

#include <string>
#include <string_view>

namespace velkor::platform {

/// Rewrites the Perl classes \d \D \s \S \w \W of `pattern` into Unicode classes that RE2 accepts,
/// outside and inside bracket classes, and leaves every other byte as it is:
/// - outside a class: \d -> \p{Nd}, \s -> [<White_Space>], \w -> [\p{L}\p{M}\p{Nd}\p{Pc}], and the
///   negations \D -> \P{Nd}, \S -> [^<White_Space>], \W -> [^\p{L}\p{M}\p{Nd}\p{Pc}];
/// - inside a class the same sets are spliced in as ranges (\S and \W as their complements).
/// An escaped backslash ("\\d") is a literal backslash and a 'd'; the text between \Q and \E, the
/// members of [:name:] and the escapes \p{..} \x{..} pass through. A malformed pattern is rewritten
/// as far as it goes; RE2 then reports the error. Example: "[A-Z\s]+" gives
/// "[A-Z\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]+".
/// Pure; safe from any thread.
[[nodiscard]] std::string translate_pattern(std::string_view pattern);

}  // namespace velkor::platform
