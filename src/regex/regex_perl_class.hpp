#pragma once
// The Perl classes \d \D \s \S \w \W of the dialect, which are Unicode-aware: \d is any decimal
// digit (Nd), \s any of the 25 White_Space characters, \w any letter, mark, decimal digit or
// connector punctuation. RE2's own \d \s \w are ASCII (its \s even lacks U+000B).

#include <unicode/uniset.h>

#include <string_view>

namespace velkor::regex::detail {

/// True for the letters d D s S w W.
[[nodiscard]] bool is_perl_class(char letter) noexcept;

/// The RE2 atom for the class outside brackets: \d -> "\p{Nd}", \s -> "[<White_Space>]",
/// \w -> "[\p{L}\p{M}\p{Nd}\p{Pc}]", and \D \S \W as "\P{Nd}", "[^...]". `letter` must be one of
/// d D s S w W.
[[nodiscard]] std::string_view perl_class_atom(char letter) noexcept;

/// The RE2 class members that stand for the class inside brackets (\S and \W as their complements
/// spelled out, since RE2 cannot subtract inside a class). `letter` must be one of d D s S w W.
/// The view is into static storage.
[[nodiscard]] std::string_view perl_class_members(char letter);

/// The code points of the class, from ICU's tables. `letter` must be one of d D s S w W. Each of
/// the three sets is closed over case folding, so (?i) changes none of them.
[[nodiscard]] const icu::UnicodeSet& perl_class_set(char letter);

}  // namespace velkor::regex::detail
