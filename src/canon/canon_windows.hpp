#pragma once
// Cutting a text into the overlapping windows of the canonical pass.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "src/canon/hardened_limits.hpp"

namespace velkor::canon {

/// The windows of `text`, views into it, in order. A text of at most WINDOW_BYTES (16384) bytes is
/// one window, the empty text included. A longer text is cut from its start: each window ends at
/// start + 16384 or at the end of the text, moved back to a character boundary; the next starts 512
/// bytes before that end, moved back to a character boundary (or at the end itself when that would
/// not be after the current start). Consecutive windows share 512 to 515 bytes; a window never
/// splits a UTF-8 character. Example: 16385 ASCII bytes give [0, 16384) and [15872, 16385).
[[nodiscard]] std::vector<std::string_view> cut_windows(std::string_view text);

/// The same windows as `cut_windows`, as [start, end) offsets handed in order to `on_window`, for a
/// text of `size` bytes that is not at hand as one string: `floor_boundary(pos)` must give what
/// `text::utf8::floor_boundary(text, pos)` gives for pos < size.
template <class FloorBoundary, class OnWindow>
void for_each_window(std::size_t size, FloorBoundary&& floor_boundary, OnWindow&& on_window) {
  if (size <= WINDOW_BYTES) {
    on_window(std::size_t{0}, size);
    return;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = start + WINDOW_BYTES < size ? floor_boundary(start + WINDOW_BYTES) : size;
    on_window(start, end);
    if (end == size) break;
    std::size_t next = end <= WINDOW_OVERLAP ? 0 : floor_boundary(end - WINDOW_OVERLAP);
    if (next <= start) next = end;
    start = next;
  }
}

}  // namespace velkor::canon
