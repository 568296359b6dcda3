/*
 * Decides once per process whether the hardened scan checks canonical forms, from CANON_ENFORCE;
 * canon_enforce_enabled caches what the pure canon_enforce_from gives.
 */
#include "src/canon/canon_enforce.hpp"

#include <cstdlib>

#include "src/text/ascii_case.hpp"
#include "src/text/utf8.hpp"
#include "src/text/white_space.hpp"

namespace velkor::canon {

namespace {
namespace utf8 = text::utf8;
}  // namespace

namespace detail {

bool canon_enforce_from(std::optional<std::string_view> raw) {
  std::string_view value = raw.value_or(std::string_view{});
  // Invalid UTF-8 is read as empty, which leaves the switch on.
  if (!text::utf8::is_valid(value)) value = {};
  const std::string_view word = text::trim_white_space(value);
  return !(word == "0" || text::iequals_ascii(word, "false") || text::iequals_ascii(word, "off"));
}

}  // namespace detail

bool canon_enforce_enabled() {
  // A function-local static, so later changes to the environment are never seen.
  static const bool enabled = [] {
    const char* raw = std::getenv("CANON_ENFORCE");
    return detail::canon_enforce_from(raw == nullptr ? std::nullopt
                                                     : std::optional<std::string_view>(raw));
  }();
  return enabled;
}

}  // namespace velkor::canon
