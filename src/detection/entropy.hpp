#pragma once
// The high-entropy test: token exemption for identifiers and paths, and Shannon entropy.

#include <cstddef>
#include <string_view>

#include "src/regex/regex.hpp"

namespace velkor::detection::entropy {

/// Inclusive bounds of a token's length in bytes for the entropy test.
inline constexpr std::size_t ENTROPY_MIN_TOKEN_BYTES = 20;
inline constexpr std::size_t ENTROPY_MAX_TOKEN_BYTES = 200;
/// The least entropy, in bits per character, that is reported.
inline constexpr double ENTROPY_THRESHOLD = 4.2;

/// True when `token` reads as ordinary words joined by '-' '.' '/' '_' and so is exempt from the
/// entropy test: after removing every trailing ',' '.' ':' ';' (the stem), the stem holds one of
/// the four joiners, splits at them into at least two non-empty parts, and every part is made of
/// ASCII letters and digits, switches between digits and non-digits at most once, and has fewer
/// than three letters or letters that `ordinary_casing` matches as a whole.
/// Examples: "src/detection/entropy_test.cpp" and "2024-01-15.v2:" are exempt; "aB3dE9fG" (no
/// joiner) and "release-v1b2-final" ("v1b2" switches three times) are not. Pure; any thread.
[[nodiscard]] bool is_identifier_like(std::string_view token);

/// Shannon entropy of `token` in bits per character, in 64-bit floating point: the sum over its
/// distinct characters (UTF-8 code points) of -p*log2(p), p being the character's share of all
/// characters. 0 for an empty token or one repeated character; log2(n) for n distinct characters.
/// Pure; any thread.
[[nodiscard]] double shannon_entropy(std::string_view token);

/// `shannon_entropy(token) >= ENTROPY_THRESHOLD`, the same answer for every token, in less time:
/// for an ASCII token up to ENTROPY_MAX_TOKEN_BYTES the terms are summed in an order that does not
/// wait on each addition, and only a sum within 1e-9 of the threshold (far more than such a sum
/// can differ from the fixed-order one) is summed again in the fixed order. Pure; any thread.
[[nodiscard]] bool reaches_entropy_threshold(std::string_view token);

/// The compiled pattern "^(?:[A-Z]{2,}|[A-Z]?[a-z]{2,})+$": a string of ASCII letters made wholly of
/// words in ordinary casing (two or more capitals, or an optional capital and two or more small
/// letters). Built on the first call, thread-safely; a compile failure ends the process with
/// "valid casing regex: <error>".
[[nodiscard]] const regex::Regex& ordinary_casing();

}  // namespace velkor::detection::entropy
