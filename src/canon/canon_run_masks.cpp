/*
 * Classifies each byte of a block of up to 64 into the base64, hex and base32 alphabets as three
 * bit masks, bit j for byte j. A table with one bit per alphabet drives the scalar path. With
 * SSE2, a full 64-byte block is classified as four 16-byte loads using range and equality
 * compares, and shorter blocks use the table.
 */
#include "src/canon/canon_run_masks.hpp"

#include <array>

#if defined(__SSE2__) && !defined(VELKOR_FORCE_SCALAR)
#include <emmintrin.h>
#endif

namespace velkor::canon::detail {

namespace {

constexpr std::uint8_t kBase64Bit = 1;
constexpr std::uint8_t kHexBit = 2;
constexpr std::uint8_t kBase32Bit = 4;

// One entry per byte value: 1 for base64, 2 for hex, 4 for base32; zero for bytes in no alphabet,
// including every byte from 0x80.
constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] |= kBase64Bit | kBase32Bit;
  for (int c = 'a'; c <= 'z'; ++c) table[c] |= kBase64Bit | kBase32Bit;
  for (int c = '0'; c <= '9'; ++c) table[c] |= kBase64Bit | kHexBit;
  for (int c = 'A'; c <= 'F'; ++c) table[c] |= kHexBit;
  for (int c = 'a'; c <= 'f'; ++c) table[c] |= kHexBit;
  for (int c = '2'; c <= '7'; ++c) table[c] |= kBase32Bit;
  for (const char c : {'+', '/', '-', '_'}) table[static_cast<unsigned char>(c)] |= kBase64Bit;
  return table;
}();

#if defined(__SSE2__) && !defined(VELKOR_FORCE_SCALAR)
// Lanes whose byte lies in lo..hi (ASCII bounds; bytes from 0x80 on are negative and never inside).
__m128i in_range(__m128i v, char lo, char hi) {
  // Signed compares lo - 1 < v < hi + 1: for 'A'..'Z', v > '@' and v < '['.
  return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                       _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(hi + 1)), v));
}

__m128i equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

std::uint64_t lanes(__m128i v) {
  // movemask gives 16 lane bits; widened so the caller can shift them to 16 * k.
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v)) & 0xFFFFU);
}
#endif

}  // namespace

RunMasks classify_block_scalar(const char* block, std::size_t count) noexcept {
  RunMasks masks;
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint8_t cls = kClasses[static_cast<unsigned char>(block[j])];
    // Each class bit is moved down to bit 0, then up to j: 'a' has class 7 and sets bit j in all
    // three masks.
    masks.base64 |= static_cast<std::uint64_t>(cls & kBase64Bit) << j;
    masks.hex |= static_cast<std::uint64_t>((cls & kHexBit) >> 1) << j;
    masks.base32 |= static_cast<std::uint64_t>((cls & kBase32Bit) >> 2) << j;
  }
  return masks;
}

RunMasks classify_block(const char* block, std::size_t count) noexcept {
#if defined(__SSE2__) && !defined(VELKOR_FORCE_SCALAR)
  // Only a full block takes the vector path: four 16-byte loads would read past a shorter one.
  if (count == 64) {
    RunMasks masks;
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
      const __m128i upper = in_range(v, 'A', 'Z');
      const __m128i lower = in_range(v, 'a', 'z');
      const __m128i digit = in_range(v, '0', '9');
      const __m128i letter = _mm_or_si128(upper, lower);
      const __m128i base64 = _mm_or_si128(_mm_or_si128(letter, digit),
                                          _mm_or_si128(_mm_or_si128(equal(v, '+'), equal(v, '/')),
                                                       _mm_or_si128(equal(v, '-'), equal(v, '_'))));
      const __m128i hex =
          _mm_or_si128(digit, _mm_or_si128(in_range(v, 'A', 'F'), in_range(v, 'a', 'f')));
      const __m128i base32 = _mm_or_si128(letter, in_range(v, '2', '7'));
      masks.base64 |= lanes(base64) << (16 * k);
      masks.hex |= lanes(hex) << (16 * k);
      masks.base32 |= lanes(base32) << (16 * k);
    }
    return masks;
  }
#endif
  return classify_block_scalar(block, count);
}

}  // namespace velkor::canon::detail
