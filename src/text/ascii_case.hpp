#pragma once
// ASCII case-insensitive comparison of protocol text (header names, URL schemes, hosts).

#include <algorithm>
#include <string_view>

namespace velkor::text {

[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `a` and `b` are equal once ASCII letters are folded to lower case; other bytes compare
// exactly. Example: ("Content-Type", "content-type") -> true; ("É", "é") -> false.
[[nodiscard]] constexpr bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// True when `s` ends with `suffix`, compared as iequals_ascii does. Example: ("X-Api-Key", "key") -> true.
[[nodiscard]] constexpr bool iends_with_ascii(std::string_view s, std::string_view suffix) noexcept {
  return s.size() >= suffix.size() && iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace velkor::text
