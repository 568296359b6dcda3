#include "src/canon/canon_windows.hpp"

#include <algorithm>

#include "src/text/utf8.hpp"
#include "src/canon/hardened_limits.hpp"

namespace velkor::security {

std::vector<std::string_view> cut_windows(std::string_view text) {
  namespace utf8 = detection::canon::utf8;
  std::vector<std::string_view> windows;
  if (text.size() <= WINDOW_BYTES) {
    windows.push_back(text);
    return windows;
  }
  windows.reserve(text.size() / (WINDOW_BYTES - WINDOW_OVERLAP) + 2);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = utf8::floor_boundary(text, std::min(start + WINDOW_BYTES, text.size()));
    windows.push_back(text.substr(start, end - start));
    if (end == text.size()) break;
    std::size_t next = end <= WINDOW_OVERLAP ? 0 : utf8::floor_boundary(text, end - WINDOW_OVERLAP);
    if (next <= start) next = end;
    start = next;
  }
  return windows;
}

}  // namespace velkor::security
