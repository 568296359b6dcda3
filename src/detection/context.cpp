#include "src/detection/context.hpp"

#include <cstring>

#if defined(__SSE2__) && !defined(VELKOR_FORCE_SCALAR)
#include <emmintrin.h>
#endif

#include "src/detection/pii_patterns.hpp"
#include "src/detection/secret_rules.hpp"

namespace velkor::detection {

namespace {

// The two personal-data patterns of the set, as `may_match_set` reads them: the e-mail pattern
// holds a literal '@', and a card candidate holds at least 13 \d, which are ASCII digits or
// characters beyond ASCII. Changing either pattern means looking at that function again.
static_assert(kEmailPattern == R"(\b[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}\b)");
static_assert(kCardCandidatePattern == R"(\b(?:\d[ -]?){13,19}\b)");

// False when neither personal-data pattern of `secret_set` can match in `text`: no '@' for the
// e-mail pattern, and fewer than 13 ASCII digits and no byte beyond ASCII for the card pattern.
bool may_match_personal_data(std::string_view text) {
  std::size_t digits = 0;
  bool at_or_non_ascii = false;
  std::size_t i = 0;
#if defined(__SSE2__) && !defined(VELKOR_FORCE_SCALAR)
  // Digits counted per block by a sum of absolute differences over bytes of 1 per digit.
  __m128i counted = _mm_setzero_si128();
  __m128i flagged = _mm_setzero_si128();
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i from_zero = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
    counted = _mm_add_epi64(counted, _mm_sad_epu8(_mm_and_si128(digit, _mm_set1_epi8(1)), _mm_setzero_si128()));
    flagged = _mm_or_si128(flagged, _mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_set1_epi8('@'))));
  }
  digits = static_cast<std::size_t>(_mm_cvtsi128_si64(counted)) +
           static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(counted, counted)));
  at_or_non_ascii = _mm_movemask_epi8(flagged) != 0;
#endif
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    digits += c >= '0' && c <= '9' ? 1 : 0;
    at_or_non_ascii = at_or_non_ascii || c == '@' || c >= 0x80U;
  }
  return at_or_non_ascii || digits >= 13;
}

// The number of '\n' in `text`.
std::size_t count_line_feeds(std::string_view text) noexcept {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__) && !defined(VELKOR_FORCE_SCALAR)
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    count += static_cast<std::size_t>(__builtin_popcount(bits));
  }
#endif
  for (; i < text.size(); ++i) count += text[i] == '\n' ? 1 : 0;
  return count;
}

}  // namespace

namespace detail {

std::vector<std::string_view> added_lines(std::string_view diff) {
  std::vector<std::string_view> lines;
  // One allocation of the size the lines can need at most, not a doubling copy after copy: a
  // diff of many short lines would otherwise touch about twice the memory.
  lines.reserve(count_line_feeds(diff) + 1);
  std::size_t pos = 0;
  while (pos < diff.size()) {
    const void* nl = std::memchr(diff.data() + pos, '\n', diff.size() - pos);
    const std::size_t end =
        nl == nullptr ? diff.size() : static_cast<std::size_t>(static_cast<const char*>(nl) - diff.data());
    std::string_view line = diff.substr(pos, end - pos);
    // Only a line ended by '\n' loses a '\r' before it.
    if (nl != nullptr && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!line.empty() && line.front() == '+' && line.substr(0, 3) != "+++") {
      lines.push_back(line.substr(1));
    }
    pos = end + 1;
  }
  return lines;
}

}  // namespace detail

DetectionContext::DetectionContext(std::string_view content,
                                   std::span<const model::InterceptorRule> rules, model::ContentKind kind)
    : content_(content), rules_(rules), kind_(kind) {
  if (kind == model::ContentKind::Diff) {
    segments_ = detail::added_lines(content);
  } else {
    segments_.push_back(content);
  }
}

std::uint32_t DetectionContext::builtin_hits(std::size_t index) const {
  if (!hits_ready_) {
    const regex::RegexSet& set = secret_set();
    const std::uint32_t all = (std::uint32_t{1} << set.size()) - 1U;
    hits_.assign(segments_.size(), 0U);
    std::vector<int> matched;
    // Many short segments (a diff's added lines): most are ruled out before the set runs, by the
    // secret rows' literals (sought in one search of the content for all segments) and by what
    // the personal-data patterns need. A pass of the set costs more than a short line's bytes.
    const bool gate = segments_.size() > 1;
    std::vector<std::uint64_t> secret_possible;
    if (gate) {
      secret_possible.resize(segments_.size());
      secret_prefilter().possible_each(content_, segments_, secret_possible);
    }
    for (std::size_t i = 0; i < segments_.size(); ++i) {
      if (gate && secret_possible[i] == 0 && !may_match_personal_data(segments_[i])) continue;
      if (!set.match(segments_[i], matched)) {
        hits_[i] = all;  // no answer from the set: let every single pattern look
        continue;
      }
      for (const int p : matched) {
        hits_[i] |= std::uint32_t{1} << p;
      }
    }
    hits_ready_ = true;
  }
  return hits_[index];
}

}  // namespace velkor::detection
