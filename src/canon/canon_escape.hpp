#pragma once
// The backslash-escape decoder behind the "escape" label of decode_once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::canon::detail {

/// Decodes \xHH (any value, as the character U+00HH), \u{H..} (1 to 6 digits between braces) and
/// \uHHHH in `text`, each group an optional '+' and hexadecimal digits. An escape whose value is
/// not a Unicode scalar value, or that is malformed, stays as written, and the text after its
/// backslash is read as ordinary input. Only lower-case 'x' and 'u' start an escape. Gives nothing
/// when `text` has no backslash or no escape decoded. Examples: "\\x41" -> "A"; "\\\\x41" (two
/// backslashes) -> "\\A"; "\\uD83D\\uDE00" -> nothing.
[[nodiscard]] std::optional<std::string> escape_decode(std::string_view text);

/// Reads the `count` characters of `chars` from `start` as a hexadecimal digit group (see
/// parse_digit_group). Nothing when start + count passes the end, or the group is not valid.
/// `chars` is taken byte by byte: a digit group is ASCII, so on any valid group byte positions and
/// character positions agree, and a group that holds a non-ASCII character is invalid either way.
[[nodiscard]] std::optional<std::uint32_t> parse_hex_digits(std::string_view chars,
                                                            std::size_t start,
                                                            std::size_t count) noexcept;

}  // namespace velkor::canon::detail
