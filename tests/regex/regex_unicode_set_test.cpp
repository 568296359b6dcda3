#include "src/regex/regex_unicode_set.hpp"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

namespace velkor::regex::detail {
namespace {

// Every code point that simple case folding changes lands in one set with its folding, from either
// side, so an operand closed over case holds each orbit whole.
TEST(CloseOverSimpleCase, JoinsEveryCodePointWithItsFolding) {
  int changed = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (folded == c) continue;
    ++changed;
    icu::UnicodeSet from_source(c, c);
    close_over_simple_case(from_source);
    icu::UnicodeSet from_target(folded, folded);
    close_over_simple_case(from_target);
    EXPECT_TRUE(from_source.contains(folded)) << std::hex << c;
    EXPECT_TRUE(from_target.contains(c)) << std::hex << c;
    EXPECT_EQ(from_source, from_target) << std::hex << c;
  }
  EXPECT_GT(changed, 1000);  // the loop saw the folding table
}

TEST(CloseOverSimpleCase, IotaOrbit) {
  icu::UnicodeSet set(0x399, 0x399);
  close_over_simple_case(set);
  icu::UnicodeSet orbit;
  orbit.add(0x345).add(0x399).add(0x3B9).add(0x1FBE);
  EXPECT_EQ(set, orbit);
}

}  // namespace
}  // namespace velkor::regex::detail
