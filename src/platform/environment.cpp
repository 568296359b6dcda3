/*
 * Reads one environment variable, giving its value only when it is valid UTF-8.
 */
#include "src/platform/environment.hpp"

#include <cstdlib>

#include "src/text/utf8.hpp"

namespace velkor::platform {

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // The value is copied out before checking; invalid text is dropped whole, never repaired.
  std::string text(value);
  if (!text::utf8::is_valid(text)) return std::nullopt;
  return text;
}

}  // namespace velkor::platform
