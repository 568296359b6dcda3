#pragma once
// Strict reader of RFC 3339 date-times with their offset.

#include <optional>
#include <string_view>

#include "src/model/db.hpp"

namespace velkor::cloud {

/// Reads `text` as an RFC 3339 date-time ("1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00") and
/// gives the same instant in UTC, or std::nullopt when `text` is not one.
///
/// Accepted: four-digit year, two-digit month, day, hour, minute and second, each in its range (the
/// day checked against the month and leap years; second 60 is a leap second and counts as the first
/// second of the next minute); an optional fraction of one or more digits (digits beyond nanoseconds
/// are dropped); the offset "Z" or "+hh:mm"/"-hh:mm". As RFC 3339 allows, "T" and "Z" may be lower
/// case and the date and time may be separated by a single space. Nothing else: no missing offset, no
/// offset without its colon, no surrounding white space, no other separator.
/// Every year from 0000 to 9999 is read, with offsets that move the instant into the year before or after.
/// Example: "2024-03-01T01:30:00+02:00" gives 2024-02-29 23:30:00 UTC.
[[nodiscard]] std::optional<model::UtcTime> parse_rfc3339(std::string_view text);

}  // namespace velkor::cloud
