#pragma once
// Classification of bytes into the alphabets of the run decoders, 64 bytes at a time.

#include <cstddef>
#include <cstdint>

namespace velkor::canon::detail {

/// For each alphabet, bit j is set when byte j of the block belongs to it.
struct RunMasks {
  std::uint64_t base64 = 0;  ///< A-Z a-z 0-9 + / - _
  std::uint64_t hex = 0;     ///< 0-9 A-F a-f
  std::uint64_t base32 = 0;  ///< A-Z a-z 2-7
};

/// Classifies the `count` (<= 64) bytes at `block`; bits from `count` on are clear. Uses SSE2 where
/// the target has it, a table otherwise; both give the same masks.
[[nodiscard]] RunMasks classify_block(const char* block, std::size_t count) noexcept;

/// The table-driven classification, also used for blocks shorter than 64 bytes.
[[nodiscard]] RunMasks classify_block_scalar(const char* block, std::size_t count) noexcept;

}  // namespace velkor::canon::detail
