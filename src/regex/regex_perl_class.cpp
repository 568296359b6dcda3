/*
 * Supplies the Unicode-aware \d \s \w and their negations in three forms: an RE2 atom for outside
 * brackets, RE2 class members for inside brackets, and an ICU set of code points. The six sets are
 * built once from ICU property patterns, complemented for the capital letters, and frozen. The
 * members of \W are spelled out from the frozen non-word set on first use. Every table lives in
 * function statics that are never freed, so returned references and views stay valid.
 */
#include "src/regex/regex_perl_class.hpp"

#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "src/regex/regex_unicode_set.hpp"

namespace velkor::regex::detail {
namespace {

// The 25 White_Space code points as class members.
constexpr std::string_view kSpaceMembers =
    "\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
// Everything else, as class members (for \S inside a class).
constexpr std::string_view kNonSpaceMembers =
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
    "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}\\x{3001}-\\x{10FFFF}";
constexpr std::string_view kWordMembers = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";

// A set from ICU's pattern syntax; the patterns are fixed, so a failure is a broken ICU.
icu::UnicodeSet* icu_set(const char16_t* pattern, bool complement) {
  UErrorCode status = U_ZERO_ERROR;
  auto* set = new icu::UnicodeSet(icu::UnicodeString(pattern), status);
  // Aborting rather than returning keeps every caller free of a failure path for sets that cannot
  // fail with a working ICU.
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "valid Perl class set: %s\n", u_errorName(status));
    std::abort();
  }
  if (complement) {
    set->complement();
  }
  // Freezing makes the set immutable, so the shared statics below can be read from any thread.
  set->freeze();
  return set;
}

// Every code point that is not a letter, mark, decimal digit or connector punctuation, as class
// members.
const std::string& non_word_members() {
  // Spelled once on first use and kept in a string that is never freed, so the view handed out by
  // perl_class_members stays valid.
  static const std::string* const members = [] {
    auto* out = new std::string;
    append_class_members(*out, perl_class_set('W'));
    return out;
  }();
  return *members;
}

}  // namespace

bool is_perl_class(char letter) noexcept {
  switch (letter) {
    case 'd': case 'D': case 's': case 'S': case 'w': case 'W': return true;
    default: return false;
  }
}

std::string_view perl_class_atom(char letter) noexcept {
  switch (letter) {
    case 'd': return "\\p{Nd}";
    case 'D': return "\\P{Nd}";
    case 's': return "[\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]";
    case 'S': return "[^\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]";
    case 'w': return "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";
    // Any letter outside d D s S w lands here and gets \W's atom, which is why the letter must be
    // checked first.
    default: return "[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";
  }
}

std::string_view perl_class_members(char letter) {
  switch (letter) {
    case 'd': return "\\p{Nd}";
    case 'D': return "\\P{Nd}";
    case 's': return kSpaceMembers;
    case 'S': return kNonSpaceMembers;
    case 'w': return kWordMembers;
    // Unlike the fixed \S list, \W's complement is computed from ICU's set, since it has far too
    // many ranges to write out.
    default: return non_word_members();
  }
}

const icu::UnicodeSet& perl_class_set(char letter) {
  // Function-local statics are built once, on the first call, and that initialization is
  // thread-safe.
  static const icu::UnicodeSet* const digit = icu_set(u"[\\p{Nd}]", false);
  static const icu::UnicodeSet* const non_digit = icu_set(u"[\\p{Nd}]", true);
  static const icu::UnicodeSet* const space = icu_set(u"[\\p{White_Space}]", false);
  static const icu::UnicodeSet* const non_space = icu_set(u"[\\p{White_Space}]", true);
  static const icu::UnicodeSet* const word = icu_set(u"[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]", false);
  static const icu::UnicodeSet* const non_word = icu_set(u"[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]", true);
  switch (letter) {
    case 'd': return *digit;
    case 'D': return *non_digit;
    case 's': return *space;
    case 'S': return *non_space;
    case 'w': return *word;
    default: return *non_word;
  }
}

}  // namespace velkor::regex::detail
