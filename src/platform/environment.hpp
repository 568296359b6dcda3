#pragma once
// Reading the process environment as UTF-8 text.

#include <optional>
#include <string>

namespace velkor::platform {

/// The value of environment variable `name`, or nullopt when it is unset or its value is not valid
/// UTF-8 (such a value counts as unset). Thread-safe as long as nobody modifies the environment.
[[nodiscard]] std::optional<std::string> read_env(const char* name);

}  // namespace velkor::platform
