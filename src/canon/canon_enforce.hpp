#pragma once
// The process-wide switch for the canonical pass of the hardened scan.

#include <optional>
#include <string_view>

namespace velkor::canon {

/// Whether the hardened scan looks at canonical forms. Read from CANON_ENFORCE on the first call
/// and constant for the rest of the process; concurrent first callers wait for the one that reads
/// it. Off exactly when the value, trimmed of Unicode whitespace and with A-Z lowered, is "0",
/// "false" or "off"; on for every other value, for an unset variable and for a value that is not
/// valid UTF-8.
[[nodiscard]] bool canon_enforce_enabled();

namespace detail {

/// The switch for one raw value of CANON_ENFORCE (nothing when unset). Pure.
/// Examples: " OFF\n" -> false, "False" -> false, "no" -> true, "00" -> true, "" -> true.
[[nodiscard]] bool canon_enforce_from(std::optional<std::string_view> raw);

}  // namespace detail
}  // namespace velkor::canon
