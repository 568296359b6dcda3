#include "src/regex/regex_unicode_set.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace velkor::regex::detail {
namespace {

// The code points that simple case folding changes, and for each folding target its sources.
struct FoldingTable {
  icu::UnicodeSet sources;                           // c with folding(c) != c
  icu::UnicodeSet targets;                           // folding(c) for those c
  std::vector<std::pair<UChar32, UChar32>> by_target;  // (folding(c), c), sorted
};

const FoldingTable& folding_table() {
  static const FoldingTable* const table = [] {
    // Candidates for the code points that simple folding changes (those that only full folding
    // changes are filtered out below). Changes_When_Casefolded alone is not enough: it folds the
    // canonical decomposition, so it leaves out U+1FBE, whose decomposition U+03B9 is already
    // folded; every code point that folding changes also changes under some case mapping.
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet changes(
        icu::UnicodeString(u"[[:Changes_When_Casefolded:][:Changes_When_Casemapped:]]"), status);
    if (U_FAILURE(status)) {
      std::fprintf(stderr, "valid case folding set: %s\n", u_errorName(status));
      std::abort();
    }
    auto* t = new FoldingTable;
    for (std::int32_t i = 0; i < changes.getRangeCount(); ++i) {
      for (UChar32 c = changes.getRangeStart(i); c <= changes.getRangeEnd(i); ++c) {
        const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (folded != c) {
          t->sources.add(c);
          t->targets.add(folded);
          t->by_target.emplace_back(folded, c);
        }
      }
    }
    std::sort(t->by_target.begin(), t->by_target.end());
    t->sources.freeze();
    t->targets.freeze();
    return t;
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
  // Simple folding is idempotent, so each orbit is a target plus every code point folding to it.
  // First add the folding of every member, then every code point whose folding is now a member;
  // only members in the table's sets need a look.
  const FoldingTable& table = folding_table();
  icu::UnicodeSet changing(set);
  changing.retainAll(table.sources);
  for (std::int32_t i = 0; i < changing.getRangeCount(); ++i) {
    for (UChar32 c = changing.getRangeStart(i); c <= changing.getRangeEnd(i); ++c) {
      set.add(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    }
  }
  icu::UnicodeSet targets(set);
  targets.retainAll(table.targets);
  for (std::int32_t i = 0; i < targets.getRangeCount(); ++i) {
    const auto first = std::lower_bound(table.by_target.begin(), table.by_target.end(),
                                        std::pair<UChar32, UChar32>(targets.getRangeStart(i), 0));
    for (auto it = first; it != table.by_target.end() && it->first <= targets.getRangeEnd(i); ++it) {
      set.add(it->second);
    }
  }
}

}  // namespace velkor::regex::detail
