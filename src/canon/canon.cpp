#include "src/canon/canon.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "src/canon/canon_decoders.hpp"
#include "src/canon/canon_escape.hpp"
#include "src/canon/canon_runs.hpp"
#include "src/text/utf8.hpp"

namespace velkor::detection::canon {

namespace {

// Control characters of category Cc other than tab, line feed and carriage return.
constexpr bool is_unprintable(std::uint32_t cp) noexcept {
  if (cp == 0x09U || cp == 0x0AU || cp == 0x0DU) return false;
  return cp <= 0x1FU || (cp >= 0x7FU && cp <= 0x9FU);
}

// Length of the multi-byte White_Space character at `pos`, or 0 when another character starts
// there: U+0085 and U+00A0 (C2 85, C2 A0), U+1680 (E1 9A 80), U+2000..U+200A, U+2028, U+2029,
// U+202F (E2 80 xx), U+205F (E2 81 9F) and U+3000 (E3 80 80).
std::size_t multibyte_white_space_length(std::string_view text, std::size_t pos) {
  const auto at = [&](std::size_t k) -> unsigned {
    return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : 0U;
  };
  switch (at(0)) {
    case 0xC2:
      return at(1) == 0x85 || at(1) == 0xA0 ? 2 : 0;
    case 0xE1:
      return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;
    case 0xE2:
      if (at(1) == 0x80) {
        const unsigned b2 = at(2);
        return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
      }
      return at(1) == 0x81 && at(2) == 0x9F ? 3 : 0;
    case 0xE3:
      return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

constexpr std::string_view kBase64Label = "base64";
constexpr std::string_view kUrlLabel = "url";
constexpr std::string_view kHexLabel = "hex";
constexpr std::string_view kBase32Label = "base32";
constexpr std::string_view kHtmlLabel = "html";
constexpr std::string_view kEscapeLabel = "escape";

void add_all(std::string_view label, std::vector<std::string>& texts, std::vector<Decoded>& out) {
  for (auto& t : texts) out.push_back({label, std::move(t)});
}

}  // namespace

void push_form(std::vector<CanonForm>& forms, std::size_t max_forms, std::size_t max_bytes,
               std::string name, std::string text) {
  if (text.empty() || text.size() > max_bytes || forms.size() >= max_forms) return;
  const bool known = std::any_of(forms.begin(), forms.end(),
                                 [&](const CanonForm& form) { return form.text == text; });
  if (known) return;
  forms.push_back({std::move(name), std::move(text)});
}

std::string strip_whitespace(std::string_view text) {
  // Byte classes: 0 kept, 1 ASCII whitespace, 2 the lead byte of a multi-byte character that may be
  // whitespace (C2, E1, E2, E3). Other bytes, the rest of every kept character included, are copied
  // as they are, without a branch.
  static constexpr auto kClass = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0; c < 128; ++c) table[c] = utf8::is_white_space(c) ? 1 : 0;
    table[0xC2] = table[0xE1] = table[0xE2] = table[0xE3] = 2;
    return table;
  }();
  std::string out(text.size(), '\0');
  char* dst = out.data();
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const unsigned char cls = kClass[byte];
    if (cls != 2) {
      dst[kept] = static_cast<char>(byte);
      kept += 1U - cls;
      ++i;
      continue;
    }
    const std::size_t space = multibyte_white_space_length(text, i);
    if (space == 0) {
      dst[kept++] = static_cast<char>(byte);  // the rest of the character follows as class 0
      ++i;
    } else {
      i += space;
    }
  }
  out.resize(kept);
  return out;
}

bool is_mostly_printable(std::string_view text) noexcept {
  std::size_t total = 0;
  std::size_t printable = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const utf8::Char c = utf8::decode_at(text, i);
    ++total;
    if (!is_unprintable(c.cp)) ++printable;
    i += c.len;
  }
  if (total == 0) return false;
  const float ratio = static_cast<float>(printable) / static_cast<float>(total);
  return ratio >= PRINTABLE_RATIO;
}

std::vector<Decoded> decode_once(std::string_view text, std::size_t min_len) {
  std::vector<Decoded> out;
  if (text.empty()) return out;
  detail::RunResults runs = detail::decode_runs(text, min_len, MAX_RUN_DECODES);
  add_all(kBase64Label, runs.base64, out);
  if (auto url = detail::url_decode(text)) out.push_back({kUrlLabel, std::move(*url)});
  add_all(kHexLabel, runs.hex, out);
  add_all(kBase32Label, runs.base32, out);
  if (auto html = detail::html_decode(text)) out.push_back({kHtmlLabel, std::move(*html)});
  if (auto escaped = detail::escape_decode(text)) {
    out.push_back({kEscapeLabel, std::move(*escaped)});
  }
  return out;
}

}  // namespace velkor::detection::canon
