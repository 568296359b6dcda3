#include "src/cloud/rfc3339.hpp"

#include <chrono>
#include <string_view>

#include <gtest/gtest.h>

namespace velkor::cloud {
namespace {

using namespace std::chrono;

model::UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t ns = 0) {
  return {sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}, nanoseconds{ns}};
}

TEST(Rfc3339, ReadsDateTimesAndConvertsTheOffsetToUtc) {
  struct Case {
    std::string_view text;
    model::UtcTime expected;
  };
  const Case cases[] = {
      {"2024-05-01T12:00:00Z", utc(2024, 5, 1, 12, 0, 0)},
      {"2024-05-01T14:00:00+02:00", utc(2024, 5, 1, 12, 0, 0)},
      {"2024-03-01T01:30:00+02:00", utc(2024, 2, 29, 23, 30, 0)},  // across a leap day
      {"1996-12-19T16:39:57-08:00", utc(1996, 12, 20, 0, 39, 57)},
      {"2024-05-01T12:00:00-00:00", utc(2024, 5, 1, 12, 0, 0)},
      {"2024-05-01T12:00:00+05:45", utc(2024, 5, 1, 6, 15, 0)},
      {"1985-04-12T23:20:50.52Z", utc(1985, 4, 12, 23, 20, 50, 520'000'000)},
      {"1985-04-12T23:20:50.123456789123Z", utc(1985, 4, 12, 23, 20, 50, 123'456'789)},
      {"2016-12-31T23:59:60Z", utc(2017, 1, 1, 0, 0, 0)},  // leap second
      {"2024-05-01t12:00:00z", utc(2024, 5, 1, 12, 0, 0)},
      {"2024-05-01 12:00:00Z", utc(2024, 5, 1, 12, 0, 0)},
      // former bugs: instants outside 1677-2262 overflowed a 64-bit nanosecond count
      {"9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59)},
      {"9999-12-31T23:59:60.999999999-23:59", utc(10000, 1, 1, 23, 59, 0, 999'999'999)},
      {"0000-01-01T00:00:00+01:00", utc(-1, 12, 31, 23, 0, 0)},
      {"1677-09-21T00:12:43.145224191Z", utc(1677, 9, 21, 0, 12, 43, 145'224'191)},
      {"2262-04-11T23:47:16.854775808Z", utc(2262, 4, 11, 23, 47, 16, 854'775'808)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(Rfc3339, RefusesEverythingElse) {
  const std::string_view cases[] = {
      "",
      "2024-05-01",
      "2024-05-01T12:00:00",         // no offset
      "2024-05-01T12:00:00+0200",    // offset without colon
      "2024-05-01T12:00:00+02",      //
      "2024-05-01T12:00Z",           // no seconds
      "2024-05-01T12:00:00.Z",       // empty fraction
      "2024-5-01T12:00:00Z",         // one-digit month
      "24-05-01T12:00:00Z",          //
      "2024-13-01T12:00:00Z",        // month 13
      "2023-02-29T12:00:00Z",        // not a leap year
      "2024-04-31T12:00:00Z",        // April has 30 days
      "2024-05-00T12:00:00Z",        //
      "2024-05-01T24:00:00Z",        //
      "2024-05-01T12:60:00Z",        //
      "2024-05-01T12:00:61Z",        //
      "2024-05-01T12:00:00+24:00",   //
      "2024-05-01T12:00:00+02:60",   //
      "2024-05-01X12:00:00Z",        //
      " 2024-05-01T12:00:00Z",       //
      "2024-05-01T12:00:00Z ",       //
      "2024-05-01T12:00:00ZZ",       //
      "2024-05-01T12:00:00+02:00x",  //
      "+2024-05-01T12:00:00Z",       //
      "２０２４-05-01T12:00:00Z",    // non-ASCII digits
  };
  for (const auto text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_rfc3339(text).has_value());
  }
}

}  // namespace
}  // namespace velkor::cloud
