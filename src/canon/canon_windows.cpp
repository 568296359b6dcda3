/*
 * Cuts a text into overlapping windows by giving for_each_window a floor_boundary over the whole
 * text and keeping each [start, end) as a view.
 */
#include "src/canon/canon_windows.hpp"

#include "src/text/utf8.hpp"

namespace velkor::canon {

std::vector<std::string_view> cut_windows(std::string_view text) {
  std::vector<std::string_view> windows;
  windows.reserve(text.size() / (WINDOW_BYTES - WINDOW_OVERLAP) + 2);
  for_each_window(
      text.size(), [text](std::size_t pos) { return text::utf8::floor_boundary(text, pos); },
      [&](std::size_t start, std::size_t end) { windows.push_back(text.substr(start, end - start)); });
  return windows;
}

}  // namespace velkor::canon
