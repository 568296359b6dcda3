#pragma once
// The end of the process when a built-in pattern does not compile.

#include <string_view>

namespace velkor::detection::detail {

/// Writes "<message>: <detail>" and a line feed to standard error and ends the process at once
/// (std::abort). Only for built-in tables, whose patterns are constants: reaching this means the
/// table itself is wrong.
[[noreturn]] void fail_built_in(std::string_view message, std::string_view detail) noexcept;

}  // namespace velkor::detection::detail
