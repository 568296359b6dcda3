#include "src/canon/canon_enforce.hpp"

#include <cstdlib>

#include "src/text/ascii_case.hpp"
#include "src/text/utf8.hpp"
#include "src/text/white_space.hpp"

namespace velkor::security {

namespace {
namespace utf8 = detection::canon::utf8;
}  // namespace

namespace detail {

bool canon_enforce_from(std::optional<std::string_view> raw) {
  std::string_view value = raw.value_or(std::string_view{});
  if (!utf8::is_valid(value)) value = {};
  const std::string_view word = text::trim_white_space(value);
  return !(word == "0" || platform::iequals_ascii(word, "false") || platform::iequals_ascii(word, "off"));
}

}  // namespace detail

bool canon_enforce_enabled() {
  static const bool enabled = [] {
    const char* raw = std::getenv("CANON_ENFORCE");
    return detail::canon_enforce_from(raw == nullptr ? std::nullopt
                                                     : std::optional<std::string_view>(raw));
  }();
  return enabled;
}

}  // namespace velkor::security
