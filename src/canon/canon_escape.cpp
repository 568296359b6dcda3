#include "src/canon/canon_escape.hpp"

#include "src/canon/canon_decoders.hpp"
#include "src/canon/canon_digits.hpp"
#include "src/text/utf8.hpp"

namespace velkor::canon::detail {

std::optional<std::uint32_t> parse_hex_digits(std::string_view chars, std::size_t start,
                                              std::size_t count) noexcept {
  if (start > chars.size() || count > chars.size() - start) return std::nullopt;
  return parse_digit_group(chars.substr(start, count), 16);
}

namespace {

// Decodes the escape whose backslash is at `i` (text[i] == '\\') into `out`. Gives the number of
// characters it stood for, or 0 when none of the three forms decodes there.
std::size_t decode_escape_at(std::string_view text, std::size_t i, std::string& out) {
  const std::size_t n = text.size();
  if (i + 1 >= n) return 0;
  std::optional<std::uint32_t> value;
  std::size_t consumed = 0;
  if (text[i + 1] == 'x') {
    value = parse_hex_digits(text, i + 2, 2);
    consumed = 4;
  } else if (text[i + 1] == 'u' && i + 2 < n && text[i + 2] == '{') {
    // The first closing brace among the next seven characters: at most six digits between braces.
    for (std::size_t k = 0; k <= 6 && i + 3 + k < n; ++k) {
      if (text[i + 3 + k] == '}') {
        value = parse_hex_digits(text, i + 3, k);
        consumed = k + 4;
        break;
      }
    }
  } else if (text[i + 1] == 'u') {
    value = parse_hex_digits(text, i + 2, 4);
    consumed = 6;
  }
  if (!value || !text::utf8::is_scalar(*value)) return 0;
  text::utf8::append(out, *value);
  return consumed;
}

}  // namespace

std::optional<std::string> escape_decode(std::string_view text) {
  // A lone backslash, or an escape that does not decode, keeps its backslash and is read on after it.
  return decode_marked(text, '\\', decode_escape_at);
}

}  // namespace velkor::canon::detail
