#include "src/text/white_space.hpp"

namespace velkor::text {

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t start = 0;
  while (const std::size_t n = white_space_length(text, start)) {
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    // A White_Space character is 1 to 3 bytes long: try the three candidate starts before `end`.
    std::size_t len = 0;
    for (std::size_t back = 1; back <= 3 && back <= end - start; ++back) {
      if (white_space_length(text, end - back) == back) {
        len = back;
        break;
      }
    }
    if (len == 0) {
      break;
    }
    end -= len;
  }
  return text.substr(start, end - start);
}

}  // namespace velkor::text
