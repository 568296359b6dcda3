/*
 * Checks, decodes and encodes UTF-8 by the well-formedness rules of the Unicode standard.
 * sequence_length is the single test of one well-formed character; validate_from, is_valid and
 * decode_at walk the text with it, and validate_from asks is_cut_off_sequence whether a failing
 * tail could still be completed by more bytes. is_ascii and is_valid test eight bytes at a time
 * against one mask before stepping byte by byte.
 */
#include "src/text/utf8.hpp"

#include <cstring>

namespace velkor::text::utf8 {

namespace {

// The top bit of each of eight bytes: a word ANDed with it is zero only when all eight bytes are
// ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Length of the well-formed sequence at `pos`, or 0 when the bytes there are not well-formed
// (table 3-7 of the Unicode standard).
std::size_t sequence_length(std::string_view text, std::size_t pos) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80U) return 1;
  // 0x80..0xBF are continuation bytes, and C0 or C1 could only start overlong two-byte forms, so
  // none of them can lead a sequence.
  if (b0 < 0xC2U) return 0;
  if (b0 < 0xE0U) return left >= 2 && is_continuation(p[1]) ? 2 : 0;
  if (b0 < 0xF0U) {
    if (left < 3) return 0;
    // These bounds narrow the second byte from 80..BF: after E0 the floor A0 shuts out overlong
    // forms, and after ED the ceiling 9F shuts out encoded surrogates.
    const unsigned char lo = b0 == 0xE0U ? 0xA0U : 0x80U;
    const unsigned char hi = b0 == 0xEDU ? 0x9FU : 0xBFU;
    return p[1] >= lo && p[1] <= hi && is_continuation(p[2]) ? 3 : 0;
  }
  if (b0 < 0xF5U) {
    if (left < 4) return 0;
    // After F0 the floor 90 shuts out overlong forms; after F4 the ceiling 8F keeps the value at
    // or below U+10FFFF.
    const unsigned char lo = b0 == 0xF0U ? 0x90U : 0x80U;
    const unsigned char hi = b0 == 0xF4U ? 0x8FU : 0xBFU;
    return p[1] >= lo && p[1] <= hi && is_continuation(p[2]) && is_continuation(p[3]) ? 4 : 0;
  }
  return 0;
}

// Length the lead byte `b0` announces, or 0 for a byte that cannot start a sequence.
std::size_t announced_length(unsigned char b0) noexcept {
  if (b0 < 0x80U) return 1;
  if (b0 < 0xC2U) return 0;
  if (b0 < 0xE0U) return 2;
  if (b0 < 0xF0U) return 3;
  if (b0 < 0xF5U) return 4;
  return 0;
}

// True when the bytes from `pos` to the end, fewer than the lead byte announces, are a prefix of a
// well-formed sequence.
bool is_cut_off_sequence(std::string_view text, std::size_t pos) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const std::size_t need = announced_length(p[0]);
  // A tail as long as its lead announces was already judged whole by sequence_length. An invalid
  // lead announces 0 and also returns false here.
  if (need <= left) return false;
  if (left >= 2) {
    unsigned char lo = 0x80U;
    unsigned char hi = 0xBFU;
    if (p[0] == 0xE0U) lo = 0xA0U;
    if (p[0] == 0xEDU) hi = 0x9FU;
    if (p[0] == 0xF0U) lo = 0x90U;
    if (p[0] == 0xF4U) hi = 0x8FU;
    if (p[1] < lo || p[1] > hi) return false;
  }
  // Only the bytes present are checked, so a lone valid lead byte at the end counts as cut off.
  for (std::size_t k = 2; k < left; ++k) {
    if (!is_continuation(p[k])) return false;
  }
  return true;
}

}  // namespace

std::size_t validate_from(std::string_view bytes, std::size_t from) noexcept {
  std::size_t i = from;
  while (i < bytes.size()) {
    const std::size_t len = sequence_length(bytes, i);
    // A cut-off tail returns its start, so the producer can wait for more bytes; for example, E2
    // 82 at the end gives the offset of E2.
    if (len == 0) return is_cut_off_sequence(bytes, i) ? i : std::string_view::npos;
    i += len;
  }
  return i;
}

bool is_ascii(std::string_view bytes) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & kHighBits) != 0) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80U) return false;
  }
  return true;
}

bool is_valid(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // With fewer than eight bytes left, or a word with a high bit, the loop falls to the
    // per-sequence step. After a multi-byte character the words are no longer aligned, which
    // memcpy allows.
    if (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t len = sequence_length(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append(std::string& out, std::uint32_t cp) {
  if (cp < 0x80U) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800U) {
    out.push_back(static_cast<char>(0xC0U | (cp >> 6)));
    out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
  } else if (cp < 0x10000U) {
    out.push_back(static_cast<char>(0xE0U | (cp >> 12)));
    out.push_back(static_cast<char>(0x80U | ((cp >> 6) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
  } else {
    out.push_back(static_cast<char>(0xF0U | (cp >> 18)));
    out.push_back(static_cast<char>(0x80U | ((cp >> 12) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | ((cp >> 6) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
  }
}

Char decode_at(std::string_view text, std::size_t pos) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  switch (sequence_length(text, pos)) {
    case 1:
      return {p[0], 1};
    case 2:
      // For example, C3 A9: (0xC3 & 0x1F) << 6 = 192, plus 0xA9 & 0x3F = 41, gives 233, which is
      // U+00E9.
      return {(std::uint32_t{p[0]} & 0x1FU) << 6 | (p[1] & 0x3FU), 2};
    case 3:
      return {
          (std::uint32_t{p[0]} & 0x0FU) << 12 | (std::uint32_t{p[1]} & 0x3FU) << 6 | (p[2] & 0x3FU),
          3};
    case 4:
      return {(std::uint32_t{p[0]} & 0x07U) << 18 | (std::uint32_t{p[1]} & 0x3FU) << 12 |
                  (std::uint32_t{p[2]} & 0x3FU) << 6 | (p[3] & 0x3FU),
              4};
    default:
      return {0xFFFDU, 1};
  }
}

std::size_t floor_boundary(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return text.size();
  // For example, "aé" (61 C3 A9) at pos 2: A9 is a continuation byte and C3 is not, so the result
  // is 1. Offset 0 is returned without being tested.
  for (int step = 0; step < 3 && pos > 0; ++step) {
    if (!is_continuation(static_cast<unsigned char>(text[pos]))) break;
    --pos;
  }
  return pos;
}

}  // namespace velkor::text::utf8
