#pragma once
// Digit groups: the numbers inside html entities and backslash escapes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velkor::canon::detail {

/// Reads `group` as one optional '+' followed by at least one digit of base 16 or base 10 and
/// nothing else (no '-', no whitespace, no prefix, no second sign). Gives the value of the digits,
/// or nothing when the group is not valid or its value does not fit in 32 bits. Examples (base 16):
/// "41" -> 0x41, "+41" -> 0x41, "+" -> nothing, "-1" -> nothing, "0x1" -> nothing.
[[nodiscard]] std::optional<std::uint32_t> parse_digit_group(std::string_view group,
                                                             unsigned base) noexcept;

}  // namespace velkor::canon::detail
