#include "src/canon/fold_text.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#if defined(__SSE2__) && !defined(VELKOR_FORCE_SCALAR)
#include <emmintrin.h>
#endif

#include "src/text/utf8.hpp"

namespace velkor::canon {

namespace {

namespace utf8 = text::utf8;

struct LookAlike {
  std::uint32_t cp;
  char ascii;
};

// 55 code points for 38 letters, sorted by code point (the table below is built from this list).
constexpr std::array<LookAlike, 55> kLookAlikes{{
    {0x0131, 'i'}, {0x0251, 'a'}, {0x0391, 'A'}, {0x0392, 'B'}, {0x0395, 'E'}, {0x0396, 'Z'},
    {0x0397, 'H'}, {0x0399, 'I'}, {0x039A, 'K'}, {0x039C, 'M'}, {0x039D, 'N'}, {0x039F, 'O'},
    {0x03A1, 'P'}, {0x03A4, 'T'}, {0x03A7, 'X'}, {0x03B9, 'i'}, {0x03BA, 'k'}, {0x03BD, 'v'},
    {0x03BF, 'o'}, {0x03C1, 'p'}, {0x03C5, 'u'}, {0x0405, 'S'}, {0x0406, 'I'}, {0x0408, 'J'},
    {0x0410, 'A'}, {0x0412, 'B'}, {0x0415, 'E'}, {0x041A, 'K'}, {0x041C, 'M'}, {0x041D, 'H'},
    {0x041E, 'O'}, {0x0420, 'P'}, {0x0421, 'C'}, {0x0422, 'T'}, {0x0425, 'X'}, {0x0430, 'a'},
    {0x0435, 'e'}, {0x043E, 'o'}, {0x0440, 'p'}, {0x0441, 'c'}, {0x0443, 'y'}, {0x0445, 'x'},
    {0x0455, 's'}, {0x0456, 'i'}, {0x0458, 'j'}, {0x04AE, 'Y'}, {0x04AF, 'y'}, {0x04BB, 'h'},
    {0x04CF, 'l'}, {0x0501, 'd'}, {0x051A, 'Q'}, {0x051B, 'q'}, {0x051C, 'W'}, {0x051D, 'w'},
    {0x0578, 'n'},
}};

static_assert(std::is_sorted(kLookAlikes.begin(), kLookAlikes.end(),
                             [](const LookAlike& a, const LookAlike& b) { return a.cp < b.cp; }));

constexpr bool is_invisible(std::uint32_t cp) noexcept {
  return cp == 0x00ADU || cp == 0x061CU || cp == 0x180EU || (cp >= 0x200BU && cp <= 0x200FU) ||
         (cp >= 0x202AU && cp <= 0x202EU) || cp == 0x2060U || (cp >= 0x2066U && cp <= 0x2069U) ||
         cp == 0xFEFFU;
}

// Lead bytes of the characters that may be dropped or replaced: U+00AD (C2), U+0131..U+0578
// (C4..D5), U+061C (D8), U+180E (E1), U+200B..U+2069 (E2) and U+FEFF (EF).
constexpr std::array<bool, 256> kMayFold = [] {
  std::array<bool, 256> table{};
  table[0xC2] = table[0xD8] = table[0xE1] = table[0xE2] = table[0xEF] = true;
  for (unsigned b = 0xC4; b <= 0xD5; ++b) table[b] = true;
  return table;
}();

constexpr std::uint32_t kFirstLookAlike = kLookAlikes.front().cp;
constexpr std::uint32_t kLastLookAlike = kLookAlikes.back().cp;

// The ASCII letter of each code point from the first look-alike to the last, or 0.
constexpr auto kLookAlikeTable = [] {
  std::array<char, kLastLookAlike - kFirstLookAlike + 1> table{};
  for (const LookAlike& entry : kLookAlikes) table[entry.cp - kFirstLookAlike] = entry.ascii;
  return table;
}();

// The ASCII letter of a look-alike, or 0.
char look_alike(std::uint32_t cp) noexcept {
  if (cp < kFirstLookAlike || cp > kLastLookAlike) return 0;
  return kLookAlikeTable[cp - kFirstLookAlike];
}

// NFKC of `text`; on a normaliser failure (which valid UTF-8 does not cause) or a text beyond ICU's
// 32-bit lengths (the scanner hands in windows of at most 16 KiB) the text unchanged.
std::string nfkc(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  // Looked up once: ICU's own lazy set-up is thread-safe, but a function-local static also makes the
  // hand-over visible to ThreadSanitizer, which does not see inside the uninstrumented ICU library.
  static const icu::Normalizer2* const normalizer = [] {
    UErrorCode init_status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFKCInstance(init_status);
    return U_FAILURE(init_status) ? nullptr : instance;
  }();
  if (normalizer == nullptr) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  normalizer->normalizeUTF8(0,
                            icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace

std::string fold_text(std::string_view text) {
  // NFKC leaves ASCII as it is, and no ASCII character is invisible or a look-alike.
  if (text::utf8::is_ascii(text)) return std::string(text);

  const std::string normalized = nfkc(text);
  const std::string_view view(normalized);
  std::string out;
  out.reserve(view.size());
  // Characters that stay are copied in stretches, between the ones dropped or replaced. Only a lead
  // byte of kMayFold can start such a character: two bytes below E0, three from E0 (none of these
  // leads can begin an overlong form or a surrogate, so well-formed continuation bytes suffice). An
  // ill-formed sequence stays as it is.
  std::size_t copied = 0;
  const auto visit = [&](std::size_t i) {
    const auto lead = static_cast<unsigned char>(view[i]);
    const std::size_t len = lead < 0xE0U ? 2 : 3;
    if (i + len > view.size()) return;
    for (std::size_t k = 1; k < len; ++k) {
      if (!text::utf8::is_continuation(static_cast<unsigned char>(view[i + k]))) return;
    }
    std::uint32_t cp = 0;
    if (len == 2) {
      cp = (lead & 0x1FU) << 6U | (static_cast<unsigned char>(view[i + 1]) & 0x3FU);
    } else {
      cp = (lead & 0x0FU) << 12U | (static_cast<unsigned char>(view[i + 1]) & 0x3FU) << 6U |
           (static_cast<unsigned char>(view[i + 2]) & 0x3FU);
    }
    const char ascii = look_alike(cp);
    if (ascii != 0 || is_invisible(cp)) {
      out.append(view.substr(copied, i - copied));
      if (ascii != 0) out.push_back(ascii);
      copied = i + len;
    }
  };
  std::size_t i = 0;
#if defined(__SSE2__) && !defined(VELKOR_FORCE_SCALAR)
  // 16 bytes at a time: a mask of the lead bytes of kMayFold (C2, C4..D5, D8, E1, E2, EF).
  for (; i + 16 <= view.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(view.data() + i));
    const __m128i from_c4 = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(0xC4)));
    __m128i may = _mm_cmpeq_epi8(_mm_min_epu8(from_c4, _mm_set1_epi8(0x11)), from_c4);
    for (const unsigned char lead : {0xC2, 0xD8, 0xE1, 0xE2, 0xEF}) {
      may = _mm_or_si128(may, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(lead))));
    }
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(may)); bits != 0; bits &= bits - 1) {
      visit(i + static_cast<std::size_t>(__builtin_ctz(bits)));
    }
  }
#endif
  for (; i < view.size(); ++i) {
    if (kMayFold[static_cast<unsigned char>(view[i])]) visit(i);
  }
  out.append(view.substr(copied));
  return out;
}

}  // namespace velkor::canon
