#include "src/canon/canon_enforce.hpp"

#include <cstdlib>
#include <string>

#include "src/text/utf8.hpp"

namespace velkor::security {

namespace {

namespace utf8 = detection::canon::utf8;

// `text` (valid UTF-8) without Unicode whitespace at either end.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const utf8::Char c = utf8::decode_at(text, begin);
    if (!utf8::is_white_space(c.cp)) break;
    begin += c.len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && utf8::is_continuation(static_cast<unsigned char>(text[start]))) --start;
    if (!utf8::is_white_space(utf8::decode_at(text, start).cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

namespace detail {

bool canon_enforce_from(std::optional<std::string_view> raw) {
  std::string_view value = raw.value_or(std::string_view{});
  if (!utf8::is_valid(value)) value = {};
  std::string lowered(trim(value));
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered != "0" && lowered != "false" && lowered != "off";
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
