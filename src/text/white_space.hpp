#pragma once
// The 25 characters of the Unicode White_Space property: the one definition of the set, as a test on a
// code point and as a test on UTF-8 bytes, and trimming by it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velkor::text {

/// True for the 25 code points of the Unicode White_Space property: U+0009..U+000D, U+0020, U+0085,
/// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] constexpr bool is_white_space(std::uint32_t cp) noexcept {
  return (cp >= 0x09U && cp <= 0x0DU) || cp == 0x20U || cp == 0x85U || cp == 0xA0U || cp == 0x1680U ||
         (cp >= 0x2000U && cp <= 0x200AU) || cp == 0x2028U || cp == 0x2029U || cp == 0x202FU ||
         cp == 0x205FU || cp == 0x3000U;
}

/// True for a byte that may start a multi-byte White_Space character in UTF-8: C2 (U+0085, U+00A0),
/// E1 (U+1680), E2 (U+2000..U+205F) and E3 (U+3000). A byte that is none of these and not ASCII
/// never starts one.
[[nodiscard]] constexpr bool may_start_multibyte_white_space(unsigned char byte) noexcept {
  return byte == 0xC2U || byte == 0xE1U || byte == 0xE2U || byte == 0xE3U;
}

/// The length in bytes (1 to 3) of the White_Space character that starts at byte `pos` of `text`,
/// or 0 if none starts there (also when pos >= text.size(), and on bytes that are not well-formed
/// UTF-8). Decodes at most three bytes; never reads past the end of `text`.
/// Example: white_space_length("a\u3000", 1) == 3.
[[nodiscard]] constexpr std::size_t white_space_length(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return 0;
  const auto at = [&](std::size_t i) -> std::uint32_t {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0U;
  };
  const std::uint32_t b0 = at(0);
  if (b0 < 0x80U) return is_white_space(b0) ? 1 : 0;
  if (!may_start_multibyte_white_space(static_cast<unsigned char>(b0))) return 0;
  const auto continues = [](std::uint32_t b) { return (b & 0xC0U) == 0x80U; };
  const std::uint32_t b1 = at(1);
  if (!continues(b1)) return 0;
  if (b0 == 0xC2U) return is_white_space(((b0 & 0x1FU) << 6) | (b1 & 0x3FU)) ? 2 : 0;
  // E1, E2 and E3 lead neither overlong forms nor surrogates: two continuation bytes make a character.
  const std::uint32_t b2 = at(2);
  if (!continues(b2)) return 0;
  return is_white_space(((b0 & 0x0FU) << 12) | ((b1 & 0x3FU) << 6) | (b2 & 0x3FU)) ? 3 : 0;
}

/// `text` without its leading and trailing White_Space characters (line breaks included); a view into
/// `text`. Bytes that are not well-formed UTF-8 are never trimmed.
/// Example: trim_white_space(" \u3000rm -rf x\r\n") == "rm -rf x".
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace velkor::text
