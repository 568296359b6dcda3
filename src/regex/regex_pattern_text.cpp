/*
 * Decodes single characters of a pattern: raw UTF-8 through the text layer's decoder, and
 * one-character escapes read the way RE2 reads them. Both give the code point with the index just
 * past it, so a caller walks a pattern by passing each end back in as the next position.
 */
#include "src/regex/regex_pattern_text.hpp"

#include <algorithm>
#include <string>

#include "src/text/utf8.hpp"

namespace velkor::regex::detail {
namespace {

// Value of one hex digit of either case, or -1 for any other byte, which the loops below use as
// their stop test.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_octal(char c) noexcept { return c >= '0' && c <= '7'; }

}  // namespace

std::optional<PatternChar> decode_utf8(std::string_view text, std::size_t pos) noexcept {
  const text::utf8::Char c = text::utf8::decode_at(text, pos);
  // A bad byte comes back as U+FFFD of length 1; a real U+FFFD in the text is three bytes long, so
  // it still decodes.
  if (c.cp == 0xFFFDU && c.len == 1) {
    return std::nullopt;  // not one well-formed character
  }
  return PatternChar{c.cp, pos + c.len};
}

boost::system::result<PatternChar, RegexError> parse_literal_escape(std::string_view pattern,
                                                                    std::size_t start) {
  const std::size_t n = pattern.size();
  if (start + 1 >= n) {
    return RegexError{"trailing \\"};
  }
  const char c = pattern[start + 1];
  // The error quotes the escape from the backslash up to `end`; for example "\x{zz" gives "invalid
  // escape sequence: \x{z".
  const auto invalid = [&](std::size_t end) {
    return RegexError{"invalid escape sequence: " + std::string(pattern.substr(start, end - start))};
  };
  switch (c) {
    case 'a': return PatternChar{0x07, start + 2};
    case 'f': return PatternChar{0x0C, start + 2};
    case 't': return PatternChar{0x09, start + 2};
    case 'n': return PatternChar{0x0A, start + 2};
    case 'r': return PatternChar{0x0D, start + 2};
    case 'v': return PatternChar{0x0B, start + 2};
    default: break;
  }
  if (c == 'x') {
    std::size_t i = start + 2;
    if (i < n && pattern[i] == '{') {
      char32_t value = 0;
      std::size_t digits = 0;
      for (++i; i < n && hex_value(pattern[i]) >= 0; ++i, ++digits) {
        value = value * 16 + static_cast<char32_t>(hex_value(pattern[i]));
        // Checked after each digit, so the value never leaves char32_t; "\x{110000}" fails at its
        // last digit, while leading zeros are allowed.
        if (value > 0x10FFFF) {
          return invalid(i + 1);
        }
      }
      if (digits == 0 || i == n || pattern[i] != '}') {
        return invalid(i < n ? i + 1 : n);
      }
      return PatternChar{value, i + 1};
    }
    // Without braces exactly two hex digits are needed, so "\x4" at the end of the pattern is an
    // error.
    if (n - i >= 2 && hex_value(pattern[i]) >= 0 && hex_value(pattern[i + 1]) >= 0) {
      return PatternChar{static_cast<char32_t>(hex_value(pattern[i]) * 16 + hex_value(pattern[i + 1])), i + 2};
    }
    return invalid(std::min(n, i + 2));
  }
  // \0 starts an octal escape alone, but \1..\7 only with a second octal digit. For example,
  // "\101" gives 'A' with end 4, and "\08" gives 0 with end 2.
  if (c == '0' || (c >= '1' && c <= '7' && start + 2 < n && is_octal(pattern[start + 2]))) {
    char32_t value = static_cast<char32_t>(c - '0');
    std::size_t i = start + 2;
    for (int more = 0; more < 2 && i < n && is_octal(pattern[i]); ++more, ++i) {
      value = value * 8 + static_cast<char32_t>(pattern[i] - '0');
    }
    return PatternChar{value, i};
  }
  const auto byte = static_cast<unsigned char>(c);
  // Any other ASCII punctuation or control byte stands for itself; a letter or digit here, such as
  // \q or \8, is an error.
  if (byte < 0x80 && !is_ascii_letter(c) && !(c >= '0' && c <= '9')) {
    return PatternChar{byte, start + 2};
  }
  // The error quotes the whole character after the backslash, so a multibyte one is not cut; a
  // malformed byte is quoted alone.
  const std::optional<PatternChar> next = decode_utf8(pattern, start + 1);
  return invalid(next ? next->end : start + 2);
}

}  // namespace velkor::regex::detail
