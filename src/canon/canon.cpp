#include "src/canon/canon.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) && !defined(VELKOR_FORCE_SCALAR)
#include <immintrin.h>
#endif

#include "src/canon/canon_decoders.hpp"
#include "src/canon/canon_escape.hpp"
#include "src/canon/canon_runs.hpp"
#include "src/text/utf8.hpp"
#include "src/text/white_space.hpp"

namespace velkor::canon {

namespace {

// Control characters of category Cc other than tab, line feed and carriage return.
constexpr bool is_unprintable(std::uint32_t cp) noexcept {
  if (cp == 0x09U || cp == 0x0AU || cp == 0x0DU) return false;
  return cp <= 0x1FU || (cp >= 0x7FU && cp <= 0x9FU);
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

namespace {

// The bytes the 16-byte path below tests for: ASCII White_Space is 0x09..0x0D and 0x20, and a
// multi-byte White_Space character starts with C2, E1, E2 or E3.
constexpr bool white_space_bytes_as_blocks_test_them() {
  for (unsigned c = 0; c < 128; ++c) {
    if (text::is_white_space(c) != ((c >= 0x09 && c <= 0x0D) || c == 0x20)) return false;
  }
  for (unsigned c = 128; c < 256; ++c) {
    const bool lead = c == 0xC2 || (c >= 0xE1 && c <= 0xE3);
    if (text::may_start_multibyte_white_space(static_cast<unsigned char>(c)) != lead) return false;
  }
  return true;
}
static_assert(white_space_bytes_as_blocks_test_them());

#if defined(__x86_64__) && !defined(VELKOR_FORCE_SCALAR)
// For each mask of 8 bits (bit i: byte i goes), the shuffle that packs the kept bytes of 8 to the
// front.
constexpr auto kPackKept = [] {
  std::array<std::array<unsigned char, 16>, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::size_t k = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if ((mask >> i & 1U) == 0) table[mask][k++] = static_cast<unsigned char>(i);
    }
    while (k < 16) table[mask][k++] = 0x80;  // zero
  }
  return table;
}();

bool has_ssse3() {
  static const bool supported = __builtin_cpu_supports("ssse3") != 0;
  return supported;
}

// Copies the 16 bytes at `src` without their ASCII White_Space to `dst` (which has 16 bytes of
// room past what is kept) and returns how many were kept.
[[gnu::target("ssse3")]] std::size_t pack_ascii_block(const char* src, char* dst) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i from_tab = _mm_sub_epi8(v, _mm_set1_epi8(0x09));
  const __m128i tab_to_cr = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(0x04)), from_tab);
  const __m128i white = _mm_or_si128(tab_to_cr, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(white));
  const unsigned low = mask & 0xFFU;
  const unsigned high = mask >> 8;
  const auto shuffle = [](unsigned bits) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPackKept[bits].data()));
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(v, shuffle(low)));
  const std::size_t low_kept = 8 - static_cast<std::size_t>(__builtin_popcount(low));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + low_kept),
                   _mm_shuffle_epi8(_mm_srli_si128(v, 8), shuffle(high)));
  return low_kept + 8 - static_cast<std::size_t>(__builtin_popcount(high));
}

// True when none of the 16 bytes at `p` may start a multi-byte White_Space character (C2, E1, E2,
// E3): then the block's only White_Space is ASCII, whatever other characters it holds.
bool without_multibyte_white_space(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i c2 = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2)));
  // E1, E2, E3: (v - E1) as unsigned is below 3.
  const __m128i from_e1 = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(0xE1)));
  const __m128i e1_to_e3 = _mm_cmpeq_epi8(_mm_min_epu8(from_e1, _mm_set1_epi8(0x02)), from_e1);
  return _mm_movemask_epi8(_mm_or_si128(c2, e1_to_e3)) == 0;
}
#endif

}  // namespace

std::string strip_whitespace(std::string_view text) {
  // Byte classes: 0 kept, 1 ASCII whitespace, 2 the lead byte of a multi-byte character that may be
  // whitespace (C2, E1, E2, E3). Other bytes, the rest of every kept character included, are copied
  // as they are, without a branch.
  static constexpr auto kClass = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0; c < 128; ++c) table[c] = text::is_white_space(c) ? 1 : 0;
    for (unsigned c = 128; c < 256; ++c) {
      if (text::may_start_multibyte_white_space(static_cast<unsigned char>(c))) table[c] = 2;
    }
    return table;
  }();
  constexpr std::size_t kBlock = 16;
  std::string out(text.size() + kBlock, '\0');  // a block store may write past what it keeps
  char* dst = out.data();
  std::size_t kept = 0;
  std::size_t i = 0;
#if defined(__x86_64__) && !defined(VELKOR_FORCE_SCALAR)
  // Blocks of 16 bytes at a time while their only White_Space can be ASCII; byte by byte up to the
  // end of a block that may hold a multi-byte one.
  const bool blocks = has_ssse3();
  std::size_t bytewise_until = 0;
#endif
  while (i < text.size()) {
#if defined(__x86_64__) && !defined(VELKOR_FORCE_SCALAR)
    if (blocks && i >= bytewise_until && i + kBlock <= text.size()) {
      if (without_multibyte_white_space(text.data() + i)) {
        kept += pack_ascii_block(text.data() + i, dst + kept);
        i += kBlock;
        continue;
      }
      bytewise_until = i + kBlock;
    }
#endif
    const auto byte = static_cast<unsigned char>(text[i]);
    const unsigned char cls = kClass[byte];
    if (cls != 2) {
      dst[kept] = static_cast<char>(byte);
      kept += 1U - cls;
      ++i;
      continue;
    }
    const std::size_t space = text::white_space_length(text, i);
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
    const text::utf8::Char c = text::utf8::decode_at(text, i);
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

}  // namespace velkor::canon
