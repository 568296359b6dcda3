#include "src/detection/token_scanner.hpp"

#if defined(__SSE2__) && !defined(VELKOR_FORCE_SCALAR)
#include <emmintrin.h>
#endif

namespace velkor::detection::detail {

std::uint64_t non_token_bytes(const char* p) noexcept {
#if defined(__SSE2__) && !defined(VELKOR_FORCE_SCALAR)
  std::uint64_t mask = 0;
  for (int chunk = 0; chunk < 4; ++chunk) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + chunk * 16));
    // Bytes 0x09..0x0D: (v - 9) as unsigned is below 5, i.e. min(v - 9, 4) == v - 9.
    const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(0x09));
    __m128i stop = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(0x04)), shifted);
    for (const char c : {' ', '"', '\'', '(', ')', ',', ';', '`'}) {
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
    }
    // movemask takes the top bit of each byte: set for every non-ASCII byte.
    const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(stop, v)));
    mask |= static_cast<std::uint64_t>(bits & 0xFFFFU) << (chunk * 16);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80U || c == ' ' || (c >= 0x09U && c <= 0x0DU) || is_token_punctuation(c)) {
      mask |= std::uint64_t{1} << i;
    }
  }
  return mask;
#endif
}

}  // namespace velkor::detection::detail
