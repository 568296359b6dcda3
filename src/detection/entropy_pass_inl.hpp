#pragma once
// Template body of detail::for_each_token (included by entropy_pass.hpp).

#include <array>
#include <cstdint>

#include "src/detection/white_space.hpp"

namespace velkor::detection::detail {

// Byte classes of the tokeniser: 0 inside a token, 1 an ASCII separator, 2 a byte that may start a
// multi-byte White_Space character.
inline constexpr std::array<std::uint8_t, 256> kTokenByteClass = [] {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned c = 0x09; c <= 0x0D; ++c) {
    classes[c] = 1;
  }
  for (const unsigned char c : {' ', '"', '\'', '(', ')', ',', ';', '`'}) {
    classes[c] = 1;
  }
  for (const unsigned c : {0xC2U, 0xE1U, 0xE2U, 0xE3U}) {
    classes[c] = 2;
  }
  return classes;
}();

template <class OnToken>
void for_each_token(std::string_view segment, OnToken&& on_token) {
  std::size_t start = 0;
  std::size_t i = 0;
  const std::size_t n = segment.size();
  while (i < n) {
    const std::uint8_t cls = kTokenByteClass[static_cast<unsigned char>(segment[i])];
    if (cls == 0) {
      ++i;
      continue;
    }
    const std::size_t len = cls == 1 ? 1 : white_space_length(segment, i);
    if (len == 0) {
      ++i;
      continue;
    }
    on_token(segment.substr(start, i - start));
    i += len;
    start = i;
  }
  on_token(segment.substr(start));
}

}  // namespace velkor::detection::detail
