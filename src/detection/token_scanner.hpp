#pragma once
// Finds the tokens of a segment that the entropy test can report, without visiting every token.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/text/white_space.hpp"

namespace velkor::detection::detail {

/// True for the seven ASCII characters that separate tokens besides White_Space: " ' ( ) , ; `.
[[nodiscard]] constexpr bool is_token_punctuation(unsigned char c) noexcept {
  return c == '"' || c == '\'' || c == '(' || c == ')' || c == ',' || c == ';' || c == '`';
}

/// Bit i set: byte i of the 64 bytes at `p` is not an ASCII token byte (it is a separator, i.e.
/// ASCII White_Space or one of the seven characters, or it is not ASCII).
[[nodiscard]] std::uint64_t non_token_bytes(const char* p) noexcept;

/// True when `bits` holds a run of at least `length` (1 to 64) consecutive set bits.
[[nodiscard]] constexpr bool has_run(std::uint64_t bits, std::size_t length) noexcept {
  // After the loop, bit i is set iff bits i .. i+covered-1 all were.
  std::size_t covered = 1;
  while (covered < length && bits != 0) {
    const std::size_t shift = covered < length - covered ? covered : length - covered;
    bits &= bits >> shift;
    covered += shift;
  }
  return bits != 0;
}

/// Calls `on_token(std::string_view)`, in order, for every token of `segment` that is between
/// `min_bytes` (> 0) and `max_bytes` long and made of ASCII bytes only. Tokens are the pieces between
/// separators: each White_Space character (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
/// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) and each of " ' ( ) , ; `. A token that
/// holds a non-ASCII character is never reported, so the scan looks only at runs of ASCII token
/// bytes at least `min_bytes` long, 64 bytes at a time. "a\u00A0bbb,c\u00E9ccc" with bounds 3 and 9
/// gives "bbb" only.
template <class OnToken>
void for_each_ascii_token(std::string_view segment, std::size_t min_bytes, std::size_t max_bytes,
                          OnToken&& on_token) {
  const std::size_t n = segment.size();
  // A run of ASCII token bytes [start, end) is a whole token when both of its ends touch a
  // separator (or an end of the segment); a non-ASCII neighbour must be White_Space itself.
  const auto emit = [&](std::size_t start, std::size_t end) {
    const std::size_t len = end - start;
    if (len < min_bytes || len > max_bytes) {
      return;
    }
    if (start > 0 && static_cast<unsigned char>(segment[start - 1]) >= 0x80U &&
        !(start >= 2 && text::white_space_length(segment, start - 2) == 2) &&
        !(start >= 3 && text::white_space_length(segment, start - 3) == 3)) {
      return;
    }
    if (end < n && static_cast<unsigned char>(segment[end]) >= 0x80U &&
        text::white_space_length(segment, end) == 0) {
      return;
    }
    on_token(segment.substr(start, len));
  };
  std::size_t run_start = 0;
  std::size_t base = 0;
  for (; base + 64 <= n; base += 64) {
    std::uint64_t stops = non_token_bytes(segment.data() + base);
    if (stops == 0) {
      continue;  // the current run goes on
    }
    // The run that ends at the block's first stop may have begun in an earlier block.
    const auto first = static_cast<std::size_t>(__builtin_ctzll(stops));
    if (base + first - run_start >= min_bytes) {
      emit(run_start, base + first);
    }
    const auto last = static_cast<std::size_t>(63 - __builtin_clzll(stops));
    run_start = base + last + 1;
    // Runs wholly between the first and the last stop: visit the stops one by one only if one of
    // those runs is long enough (rare in prose).
    const std::uint64_t inner = ~stops & ((std::uint64_t{1} << last) - 1) & ~((std::uint64_t{2} << first) - 1);
    if (last - first > min_bytes && has_run(inner, min_bytes)) {
      std::size_t start = base + first + 1;
      stops &= stops - 1;
      while (stops != 0) {
        const std::size_t pos = base + static_cast<std::size_t>(__builtin_ctzll(stops));
        if (pos - start >= min_bytes) {
          emit(start, pos);
        }
        start = pos + 1;
        stops &= stops - 1;
      }
    }
  }
  for (std::size_t pos = base; pos < n; ++pos) {
    const auto c = static_cast<unsigned char>(segment[pos]);
    if (c >= 0x80U || c == ' ' || (c >= 0x09U && c <= 0x0DU) || is_token_punctuation(c)) {
      if (pos - run_start >= min_bytes) {
        emit(run_start, pos);
      }
      run_start = pos + 1;
    }
  }
  if (n - run_start >= min_bytes) {
    emit(run_start, n);
  }
}

}  // namespace velkor::detection::detail
