#pragma once
// mix64: a fast 64-bit hash finaliser for keys of hash tables built per call.

#include <cstdint>

namespace velkor::detection::detail {

/// Murmur3's 64-bit finaliser: a bijection on 64-bit values (distinct keys never share a hash)
/// whose every output bit depends on every input bit, so both its low bits (a table slot) and its
/// high bits (a filter bit) are well spread. Pure.
[[nodiscard]] constexpr std::uint64_t mix64(std::uint64_t x) noexcept {
  x ^= x >> 33U;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33U;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33U;
  return x;
}

}  // namespace velkor::detection::detail
