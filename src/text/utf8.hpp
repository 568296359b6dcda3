#pragma once
// Small UTF-8 helpers shared by the canonical-form code and the hardened scan.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velkor::text::utf8 {

/// True when `bytes` is well-formed UTF-8: no overlong forms, no encoded surrogates, nothing above
/// U+10FFFF, no sequence cut off at the end. The empty text is valid.
[[nodiscard]] bool is_valid(std::string_view bytes) noexcept;

/// Checks the characters of `bytes` that start at or after `from` (a character boundary) and are
/// complete. Gives the offset just after the last of them, or std::string_view::npos as soon as a
/// sequence is not well-formed. A sequence cut off by the end of `bytes` that more bytes could
/// still complete is not an error: the result then stops before it. Lets a producer of bytes reject
/// them early; `is_valid(b)` is `validate_from(b, 0) == b.size()`.
[[nodiscard]] std::size_t validate_from(std::string_view bytes, std::size_t from) noexcept;

/// True when every byte of `bytes` is below 0x80.
[[nodiscard]] bool is_ascii(std::string_view bytes) noexcept;

/// True for a byte that continues a multi-byte sequence (0x80..0xBF).
[[nodiscard]] constexpr bool is_continuation(unsigned char byte) noexcept {
  return (byte & 0xC0U) == 0x80U;
}

/// True when `cp` is a Unicode scalar value: at most U+10FFFF and not a surrogate.
[[nodiscard]] constexpr bool is_scalar(std::uint32_t cp) noexcept {
  return cp <= 0x10FFFFU && (cp < 0xD800U || cp > 0xDFFFU);
}

/// Appends the UTF-8 encoding of the scalar value `cp` to `out`. `cp` must be a scalar value.
void append(std::string& out, std::uint32_t cp);

/// One decoded character: its code point and its length in bytes.
struct Char {
  std::uint32_t cp;
  std::size_t len;
};

/// Decodes the character that starts at `pos` (< text.size()) of `text`. On bytes that are not one
/// well-formed character it gives the single byte at `pos` as code point U+FFFD with length 1, so
/// that a caller always makes progress; a well-formed U+FFFD is three bytes long, so {U+FFFD, 1}
/// marks malformed bytes alone.
[[nodiscard]] Char decode_at(std::string_view text, std::size_t pos) noexcept;

/// Moves `pos` back to the nearest character boundary at or before it: the offset of a byte that
/// starts a character, or text.size(). Moves at most three bytes, the longest tail of a character.
[[nodiscard]] std::size_t floor_boundary(std::string_view text, std::size_t pos) noexcept;

}  // namespace velkor::text::utf8
