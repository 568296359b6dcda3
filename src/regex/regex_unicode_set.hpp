#pragma once
// Sets of code points for the dialect layer: ICU's UnicodeSet, spelled out as RE2 class members.

#include <unicode/uniset.h>

#include <cstdint>
#include <string>

namespace velkor::regex::detail {

/// Appends `cp` as an RE2 class member or literal: "\x{41}". Any code point up to U+10FFFF.
void append_code_point(std::string& out, std::uint32_t cp);

/// Appends the code points of `set` as RE2 class members, one "\x{lo}-\x{hi}" (or "\x{lo}") per
/// range, in ascending order; appends nothing for an empty set. Strings in the set are ignored
/// (callers never build sets that hold any). Example: {a-c, x} gives "\x{61}-\x{63}\x{78}".
void append_class_members(std::string& out, const icu::UnicodeSet& set);

/// Appends a whole RE2 bracket class matching exactly the code points of `set`, or every code point
/// outside it if `negated`: "[...]" or "[^...]". An empty set gives "[^\x{0}-\x{10FFFF}]", which
/// matches nothing. Under (?i) RE2 closes the members over case folding before negating.
void append_class(std::string& out, const icu::UnicodeSet& set, bool negated);

/// Adds to `set` every code point that Unicode simple case folding makes equal to one of its
/// members (so {k} becomes {k, K, U+212A KELVIN SIGN}): the closure RE2 applies to a class under
/// (?i). Thread-safe; the first call builds a table of the ~1,400 folding code points.
void close_over_simple_case(icu::UnicodeSet& set);

}  // namespace velkor::regex::detail
