#pragma once
// Reading the text of a pattern: its UTF-8 characters and the escapes that stand for one character.

#include <boost/system/result.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

#include "src/regex/regex_error.hpp"

namespace velkor::regex::detail {

/// One character of a pattern and the index just after it.
struct PatternChar {
  char32_t code_point = 0;
  std::size_t end = 0;
};

/// The UTF-8 character at text[pos] (pos < text.size()); empty if the bytes there are not one
/// well-formed character (overlong forms, surrogates and values over U+10FFFF included).
[[nodiscard]] std::optional<PatternChar> decode_utf8(std::string_view text, std::size_t pos) noexcept;

/// The escape at pattern[start] == '\\' that stands for one character, read as RE2 reads it:
/// \a \f \t \n \r \v; \xHH (two hex digits) and \x{H...} (up to U+10FFFF); octal \0, \0o, \0oo
/// and \1..\7 followed by an octal digit (up to three digits in all); a backslash before any ASCII
/// character that is not a letter or a digit ("\." is '.'). Error: any other escape, e.g.
/// "invalid escape sequence: \q". Example: "\x{41}b" at 0 gives 'A', end 6.
[[nodiscard]] boost::system::result<PatternChar, RegexError> parse_literal_escape(std::string_view pattern,
                                                                                std::size_t start);

/// True for the ASCII letters a..z and A..Z.
[[nodiscard]] constexpr bool is_ascii_letter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace velkor::regex::detail
