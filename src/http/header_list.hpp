#pragma once
// HTTP header fields as an ordered list of (name, value) pairs.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::http {

// Header fields in the order they were received or are to be sent. Repeated names stay repeated and
// are never merged; names and values are kept exactly as given (no case folding, no trimming beyond
// what the parser producing the list documents).
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// True for the optional white space around header values: SP and HTAB.
[[nodiscard]] constexpr bool is_ows(char c) noexcept { return c == ' ' || c == '\t'; }

// `s` without leading and trailing SP and HTAB. Example: " \tgzip , chunked\t" -> "gzip , chunked".
[[nodiscard]] constexpr std::string_view trim_ows(std::string_view s) noexcept {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace velkor::http
