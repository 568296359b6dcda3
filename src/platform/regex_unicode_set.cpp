#include "src/platform/regex_unicode_set.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace velkor::platform::detail {
namespace {

// Every code point whose simple case folding is another code point, with that folding.
const std::vector<std::pair<UChar32, UChar32>>& simple_foldings() {
  static const auto* const table = [] {
    // Changes_When_Casefolded is defined by full case folding, so it holds every code point that
    // simple folding changes (and a few that only full folding changes, filtered out below).
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet changes(icu::UnicodeString(u"[:Changes_When_Casefolded:]"), status);
    if (U_FAILURE(status)) {
      std::fprintf(stderr, "valid case folding set: %s\n", u_errorName(status));
      std::abort();
    }
    auto* pairs = new std::vector<std::pair<UChar32, UChar32>>;
    for (std::int32_t i = 0; i < changes.getRangeCount(); ++i) {
      for (UChar32 c = changes.getRangeStart(i); c <= changes.getRangeEnd(i); ++c) {
        const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (folded != c) {
          pairs->emplace_back(c, folded);
        }
      }
    }
    return pairs;
  }();
  return *table;
}

}  // namespace

void append_code_point(std::string& out, std::uint32_t cp) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(cp));
  out.append(buf, static_cast<std::size_t>(n));
}

void append_class_members(std::string& out, const icu::UnicodeSet& set) {
  for (std::int32_t i = 0; i < set.getRangeCount(); ++i) {
    const auto lo = static_cast<std::uint32_t>(set.getRangeStart(i));
    const auto hi = static_cast<std::uint32_t>(set.getRangeEnd(i));
    append_code_point(out, lo);
    if (hi != lo) {
      out += '-';
      append_code_point(out, hi);
    }
  }
}

void append_class(std::string& out, const icu::UnicodeSet& set, bool negated) {
  if (set.getRangeCount() == 0) {
    // RE2 has no empty class; the complement of everything is one.
    out += negated ? "[\\x{0}-\\x{10FFFF}]" : "[^\\x{0}-\\x{10FFFF}]";
    return;
  }
  out += negated ? "[^" : "[";
  append_class_members(out, set);
  out += ']';
}

void close_over_simple_case(icu::UnicodeSet& set) {
  // Simple folding is idempotent, so each orbit is {k} plus every c folding to k. First add the
  // folding of every member, then every code point whose folding is now a member.
  const auto& pairs = simple_foldings();
  icu::UnicodeSet keys(set);
  for (const auto& [c, folded] : pairs) {
    if (set.contains(c)) {
      keys.add(folded);
    }
  }
  set.addAll(keys);
  for (const auto& [c, folded] : pairs) {
    if (keys.contains(folded)) {
      set.add(c);
    }
  }
}

}  // namespace velkor::platform::detail
