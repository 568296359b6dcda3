#pragma once
// Reading the process environment as UTF-8 text, and trimming Unicode whitespace.

#include <optional>
#include <string>
#include <string_view>

namespace velkor::platform {

/// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

/// The value of environment variable `name`, or nullopt when it is unset or its value is not valid
/// UTF-8 (such a value counts as unset). Thread-safe as long as nobody modifies the environment.
[[nodiscard]] std::optional<std::string> read_env(const char* name);

/// `text` without leading and trailing Unicode White_Space characters (the 25 code points of the
/// White_Space property: tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
/// U+2029, U+202F, U+205F, U+3000). `text` must be valid UTF-8. The view points into `text`.
/// Example: trim_unicode_whitespace("\u00A0 ::1 \n") == "::1".
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

}  // namespace velkor::platform
