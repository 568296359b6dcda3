/*
 * Turns a digit group into a 32-bit value: each character is looked up as a digit and added to a
 * 64-bit accumulator, giving up on the first non-digit or once the value passes 32 bits.
 */
#include "src/canon/canon_digits.hpp"

namespace velkor::canon::detail {

namespace {

int digit_value(char c, unsigned base) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::optional<std::uint32_t> parse_digit_group(std::string_view group, unsigned base) noexcept {
  if (!group.empty() && group.front() == '+') group.remove_prefix(1);
  if (group.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : group) {
    const int digit = digit_value(c, base);
    if (digit < 0) return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
    // Checked after each digit, so the 64-bit accumulator can never overflow.
    if (value > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace velkor::canon::detail
