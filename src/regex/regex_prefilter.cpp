#include "src/regex/regex_prefilter.hpp"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "src/regex/regex_dialect.hpp"

namespace velkor::platform {

namespace {

// Shortest atom RE2 is asked for; shorter literals make their pattern unfiltered.
constexpr int kMinAtomLen = 2;

constexpr bool is_lower_ascii_letter(unsigned char c) noexcept { return c >= 'a' && c <= 'z'; }

// Byte `t` of the text against byte `c` of a lowercase atom: ASCII letters without case, every
// other byte exactly. For a letter c, (t | 0x20) == c holds for c and its capital only.
constexpr bool atom_byte_equal(unsigned char t, unsigned char c) noexcept {
  return is_lower_ascii_letter(c) ? (t | 0x20U) == c : t == c;
}

// How often a byte is expected in ordinary text, roughly: the pair of an atom searched first is the
// one with the least sum, so that few positions need the whole atom compared.
constexpr int commonness(unsigned char c) noexcept {
  if (c == ' ' || c == 'e' || c == 't' || c == 'a' || c == 'o' || c == 'i' || c == 'n' || c == 's' ||
      c == 'h' || c == 'r') {
    return 12;
  }
  if (is_lower_ascii_letter(c)) return 8;
  if (c >= 0x80U) return 6;
  if (c >= '0' && c <= '9') return 3;
  return 1;
}

}  // namespace

struct RegexPrefilter::Impl {
  // Two adjacent bytes of an atom, the first searched at every position.
  struct Pair {
    unsigned char first;
    unsigned char second;
  };
  struct Atom {
    std::string text;       // lowercase
    std::size_t pair = 0;   // index into pairs
    std::size_t offset = 0; // where the pair starts in text
    int index = -1;         // the atom's index for RE2, or -1 for a character that lowercases
                            // to ASCII (its presence makes every pattern possible)
  };

#if defined(__SSE2__)
  // Each pair's bytes, broadcast, with 0x20 or 0 to OR into the text first (ASCII letters are
  // compared without case).
  struct Lanes {
    __m128i first, second, first_fold, second_fold;
  };
  std::vector<Lanes> lanes;
#endif
  re2::FilteredRE2 filter{kMinAtomLen};
  std::vector<Pair> pairs;
  std::vector<Atom> atoms;
  std::vector<int> always_found;  // atoms RE2 listed that are not searched: counted as present
  std::size_t patterns = 0;

  std::size_t add_pair(Pair pair) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (pairs[i].first == pair.first && pairs[i].second == pair.second) return i;
    }
    pairs.push_back(pair);
#if defined(__SSE2__)
    lanes.push_back(Lanes{_mm_set1_epi8(static_cast<char>(pair.first)),
                          _mm_set1_epi8(static_cast<char>(pair.second)),
                          _mm_set1_epi8(is_lower_ascii_letter(pair.first) ? 0x20 : 0),
                          _mm_set1_epi8(is_lower_ascii_letter(pair.second) ? 0x20 : 0)});
#endif
    return pairs.size() - 1;
  }

  void add_atom(std::string text, int index) {
    std::size_t best = 0;
    int best_score = 1 << 20;
    for (std::size_t offset = 0; offset + 1 < text.size(); ++offset) {
      const int score = commonness(static_cast<unsigned char>(text[offset])) +
                        commonness(static_cast<unsigned char>(text[offset + 1]));
      if (score < best_score) {
        best = offset;
        best_score = score;
      }
    }
    Atom atom;
    atom.pair = add_pair(Pair{static_cast<unsigned char>(text[best]),
                              static_cast<unsigned char>(text[best + 1])});
    atom.offset = best;
    atom.text = std::move(text);
    atom.index = index;
    atoms.push_back(std::move(atom));
  }

  // Marks in `found` every atom not found yet that occurs with its pair at `pos`.
  void check(std::string_view text, std::size_t pos, std::vector<char>& found,
             std::size_t& found_count) const {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    for (std::size_t a = 0; a < atoms.size(); ++a) {
      if (found[a] != 0) continue;
      const Atom& atom = atoms[a];
      const Pair& pair = pairs[atom.pair];
      if (!atom_byte_equal(b0, pair.first) || !atom_byte_equal(b1, pair.second)) continue;
      if (pos < atom.offset) continue;
      const std::size_t start = pos - atom.offset;
      if (atom.text.size() > text.size() - start) continue;
      bool equal = true;
      for (std::size_t k = 0; k < atom.text.size() && equal; ++k) {
        equal = atom_byte_equal(static_cast<unsigned char>(text[start + k]),
                                static_cast<unsigned char>(atom.text[k]));
      }
      if (equal) {
        found[a] = 1;
        ++found_count;
      }
    }
  }
};

boost::system::result<RegexPrefilter, RegexError> RegexPrefilter::compile(
    std::span<const std::string_view> patterns) {
  if (patterns.size() > kMaxPatterns) {
    return RegexError{"more than " + std::to_string(kMaxPatterns) + " patterns"};
  }
  auto impl = std::make_unique<Impl>();
  impl->patterns = patterns.size();
  if (patterns.empty()) return RegexPrefilter(std::move(impl), 0);

  RE2::Options options;
  options.set_log_errors(false);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const auto translated = translate_pattern(patterns[i]);
    if (!translated) return RegexError{"pattern " + std::to_string(i) + ": " + translated.error().message};
    int id = 0;
    if (impl->filter.Add(*translated, options, &id) != RE2::NoError) {
      const RE2 probe(*translated, options);
      return RegexError{"pattern " + std::to_string(i) + ": " + probe.error()};
    }
  }
  std::vector<std::string> atoms;
  impl->filter.Compile(&atoms);

  bool has_i = false;
  bool has_s = false;
  bool has_k = false;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    std::string& atom = atoms[i];
    const bool ascii = std::all_of(atom.begin(), atom.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80U; });
    if (atom.size() < 2 || !ascii) {
      impl->always_found.push_back(static_cast<int>(i));
      continue;
    }
    has_i = has_i || atom.find('i') != std::string::npos;
    has_s = has_s || atom.find('s') != std::string::npos;
    has_k = has_k || atom.find('k') != std::string::npos;
    impl->add_atom(std::move(atom), static_cast<int>(i));
  }
  // RE2 lowercases U+0130 to 'i', U+017F to 's' and U+212A to 'k' when it derives atoms, so a
  // case-insensitive pattern may match them where an atom has the ASCII letter.
  if (has_i) impl->add_atom("\xC4\xB0", -1);
  if (has_s) impl->add_atom("\xC5\xBF", -1);
  if (has_k) impl->add_atom("\xE2\x84\xAA", -1);

  std::vector<int> potentials;
  impl->filter.AllPotentials(impl->always_found, &potentials);
  std::uint64_t always = 0;
  for (const int p : potentials) always |= std::uint64_t{1} << static_cast<unsigned>(p);
  return RegexPrefilter(std::move(impl), always);
}

RegexPrefilter::RegexPrefilter(std::unique_ptr<const Impl> impl, std::uint64_t always)
    : impl_(std::move(impl)), always_(always) {}

RegexPrefilter::RegexPrefilter(RegexPrefilter&&) noexcept = default;
RegexPrefilter& RegexPrefilter::operator=(RegexPrefilter&&) noexcept = default;
RegexPrefilter::~RegexPrefilter() = default;

std::uint64_t RegexPrefilter::possible(std::string_view text) const {
  const Impl& impl = *impl_;
  const std::uint64_t all =
      impl.patterns == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << impl.patterns) - 1U;
  if (impl.atoms.empty()) return always_;

  std::vector<char> found(impl.atoms.size(), 0);
  std::size_t found_count = 0;
  const std::size_t n = text.size();
  std::size_t pos = 0;
#if defined(__SSE2__)
  if (!impl.atoms.empty() && n >= 17) {
    const char* p = text.data();
    for (; pos + 17 <= n && found_count < impl.atoms.size(); pos += 16) {
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos + 1));
      __m128i hit = _mm_setzero_si128();
      for (const Impl::Lanes& lane : impl.lanes) {
        const __m128i a = _mm_cmpeq_epi8(_mm_or_si128(v0, lane.first_fold), lane.first);
        const __m128i b = _mm_cmpeq_epi8(_mm_or_si128(v1, lane.second_fold), lane.second);
        hit = _mm_or_si128(hit, _mm_and_si128(a, b));
      }
      auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
      while (bits != 0) {
        impl.check(text, pos + static_cast<std::size_t>(__builtin_ctz(bits)), found, found_count);
        bits &= bits - 1;
      }
    }
  }
#endif
  for (; pos + 1 < n && found_count < impl.atoms.size(); ++pos) {
    impl.check(text, pos, found, found_count);
  }

  if (found_count == 0) return always_;
  std::vector<int> matched(impl.always_found);
  for (std::size_t a = 0; a < impl.atoms.size(); ++a) {
    if (found[a] == 0) continue;
    if (impl.atoms[a].index < 0) return all;
    matched.push_back(impl.atoms[a].index);
  }
  std::vector<int> potentials;
  impl.filter.AllPotentials(matched, &potentials);
  std::uint64_t mask = 0;
  for (const int p : potentials) mask |= std::uint64_t{1} << static_cast<unsigned>(p);
  return mask;
}

}  // namespace velkor::platform
