/*
 * Checks classify_block, which sets bit i of each mask when byte i belongs to the base64, hex or
 * base32 alphabet, against the scalar table on all 256 byte values.
 */
#include "src/canon/canon_run_masks.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkor::canon::detail {
namespace {

TEST(ClassifyBlock, VectorAndTableAgreeOnEveryByte) {
  // Four blocks of 64 bytes hold every byte value once.
  std::string bytes(256, '\0');
  for (int b = 0; b < 256; ++b) bytes[static_cast<std::size_t>(b)] = static_cast<char>(b);
  for (std::size_t offset = 0; offset < 256; offset += 64) {
    SCOPED_TRACE(offset);
    const RunMasks fast = classify_block(bytes.data() + offset, 64);
    const RunMasks table = classify_block_scalar(bytes.data() + offset, 64);
    EXPECT_EQ(fast.base64, table.base64);
    EXPECT_EQ(fast.hex, table.hex);
    EXPECT_EQ(fast.base32, table.base32);
  }
  // Bit 0 is '0'. Base64 takes '+', '/', '-' and '_' but not '='. Hex takes only '0', '9', '2' and
  // '7'. Base32 takes 'G', 'g', '2' and '7'.
  const RunMasks digits = classify_block_scalar("09+/-_=Gg27", 11);
  EXPECT_EQ(digits.base64, 0b11110111111U);
  EXPECT_EQ(digits.hex, 0b11000000011U);
  EXPECT_EQ(digits.base32, 0b11110000000U);
}

}  // namespace
}  // namespace velkor::canon::detail
