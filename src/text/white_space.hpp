#pragma once
// The 25 characters of the Unicode White_Space property, found in UTF-8 text without decoding it.

#include <cstddef>
#include <string_view>

namespace velkor::detection::detail {

/// The length in bytes (1 to 3) of the White_Space character that starts at byte `pos` of `text`,
/// or 0 if none starts there (also when pos >= text.size()). The characters: U+0009..U+000D, U+0020,
/// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] inline std::size_t white_space_length(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) {
    return 0;
  }
  const auto at = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
  };
  const unsigned b0 = at(pos);
  if (b0 < 0x80U) {
    return (b0 == 0x20U || (b0 >= 0x09U && b0 <= 0x0DU)) ? 1 : 0;
  }
  const unsigned b1 = at(pos + 1);
  switch (b0) {
    case 0xC2U:
      return (b1 == 0x85U || b1 == 0xA0U) ? 2 : 0;
    case 0xE1U:
      return (b1 == 0x9AU && at(pos + 2) == 0x80U) ? 3 : 0;
    case 0xE2U: {
      const unsigned b2 = at(pos + 2);
      if (b1 == 0x80U) {
        return (b2 <= 0x8AU && b2 >= 0x80U) || b2 == 0xA8U || b2 == 0xA9U || b2 == 0xAFU ? 3 : 0;
      }
      return (b1 == 0x81U && b2 == 0x9FU) ? 3 : 0;
    }
    case 0xE3U:
      return (b1 == 0x80U && at(pos + 2) == 0x80U) ? 3 : 0;
    default:
      return 0;
  }
}

/// `text` without its leading and trailing White_Space characters (line breaks included); a view
/// into `text`. Example: " \u3000rm -rf x\r\n" gives "rm -rf x".
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace velkor::detection::detail
