#include "src/regex/regex_prefilter.hpp"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#if defined(__x86_64__) && !defined(VELKOR_FORCE_SCALAR)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "src/regex/regex_dialect.hpp"

namespace velkor::regex {

namespace {

// Shortest atom RE2 is asked for; shorter literals make their pattern unfiltered.
constexpr int kMinAtomLen = 2;

constexpr bool is_lower_ascii_letter(unsigned char c) noexcept { return c >= 'a' && c <= 'z'; }

// Byte `t` of the text against byte `c` of a lowercase atom: ASCII letters without case, every
// other byte exactly. For a letter c, (t | 0x20) == c holds for c and its capital only.
constexpr bool atom_byte_equal(unsigned char t, unsigned char c) noexcept {
  return is_lower_ascii_letter(c) ? (t | 0x20U) == c : t == c;
}

constexpr unsigned char lower_ascii(unsigned char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20U) : c;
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

namespace detail {

struct PrefilterTables {
  // Two adjacent bytes of an atom, searched at every position of the text; `fold` bit 0 (1): the
  // first (second) byte is an ASCII letter, compared without case.
  struct Pair {
    unsigned char first;
    unsigned char second;
    unsigned fold;
    std::vector<std::size_t> atoms;  // the atoms filed under this pair
  };
  struct Atom {
    std::string text;        // lowercase
    std::size_t offset = 0;  // where its pair starts in text
    int index = -1;          // the atom's index for RE2, or -1 for a character that lowercases
                             // to ASCII (its presence makes every pattern possible)
  };

  // Most pairs the vector search takes; more are searched one position at a time.
  static constexpr std::size_t kMaxVectorPairs = 64;

  re2::FilteredRE2 filter{kMinAtomLen};
  std::vector<Pair> pairs;  // ordered by `fold`, so that each search loop handles one kind
  // The pair of two text bytes, ASCII capitals lowered, plus one; 0 when no pair has them.
  std::vector<std::uint16_t> pair_of = std::vector<std::uint16_t>(65536);
  std::array<std::size_t, 5> kind_begin{};  // pairs of fold k: [kind_begin[k], kind_begin[k + 1])
  std::vector<Atom> atoms;
  std::vector<int> always_found;  // atoms RE2 listed that are not searched: counted as present
  std::size_t patterns = 0;

  // Files `text` under the pair of two adjacent bytes least common in ordinary text; a pair already
  // used by another atom counts as rarer, since it costs no further comparison.
  void add_atom(std::string text, int index) {
    std::size_t best = 0;
    int best_score = 1 << 20;
    for (std::size_t offset = 0; offset + 1 < text.size(); ++offset) {
      const auto b0 = static_cast<unsigned char>(text[offset]);
      const auto b1 = static_cast<unsigned char>(text[offset + 1]);
      const bool shared = std::any_of(pairs.begin(), pairs.end(), [&](const Pair& pair) {
        return pair.first == b0 && pair.second == b1;
      });
      const int score = commonness(b0) + commonness(b1) - (shared ? 8 : 0);
      if (score < best_score) {
        best = offset;
        best_score = score;
      }
    }
    const auto b0 = static_cast<unsigned char>(text[best]);
    const auto b1 = static_cast<unsigned char>(text[best + 1]);
    auto pair = std::find_if(pairs.begin(), pairs.end(),
                             [&](const Pair& p) { return p.first == b0 && p.second == b1; });
    if (pair == pairs.end()) {
      const unsigned fold = (is_lower_ascii_letter(b0) ? 1U : 0U) | (is_lower_ascii_letter(b1) ? 2U : 0U);
      pair = pairs.insert(pairs.end(), Pair{b0, b1, fold, {}});
    }
    pair->atoms.push_back(atoms.size());
    atoms.push_back(Atom{std::move(text), best, index});
  }

  // Orders the pairs by kind and indexes them, once every atom is added. False when there are
  // more pairs than the index takes.
  [[nodiscard]] bool finish() {
    if (pairs.size() >= 65535) return false;
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.fold < b.fold; });
    for (unsigned kind = 0; kind <= 4; ++kind) {
      kind_begin[kind] = static_cast<std::size_t>(
          std::find_if(pairs.begin(), pairs.end(), [&](const Pair& p) { return p.fold >= kind; }) - pairs.begin());
    }
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      pair_of[pairs[k].first | static_cast<unsigned>(pairs[k].second) << 8U] = static_cast<std::uint16_t>(k + 1);
    }
    return true;
  }

  // The key of `pair_of` for the two bytes at `pos` (< text.size() - 1).
  static unsigned key_at(std::string_view text, std::size_t pos) noexcept {
    return lower_ascii(static_cast<unsigned char>(text[pos])) |
           static_cast<unsigned>(lower_ascii(static_cast<unsigned char>(text[pos + 1]))) << 8U;
  }

  // Calls on_atom(atom index, start) for every atom filed under the pair that stands at `pos`
  // (< text.size() - 1) and occurs whole at start = pos - its pair's offset.
  template <class OnAtom>
  void atoms_at(std::string_view text, std::size_t pos, OnAtom&& on_atom) const {
    const unsigned pair = pair_of[key_at(text, pos)];
    if (pair == 0) return;
    for (const std::size_t a : pairs[pair - 1].atoms) {
      const Atom& atom = atoms[a];
      if (pos < atom.offset) continue;
      const std::size_t start = pos - atom.offset;
      if (atom.text.size() > text.size() - start) continue;
      bool equal = true;
      for (std::size_t k = 0; k < atom.text.size() && equal; ++k) {
        equal = atom_byte_equal(static_cast<unsigned char>(text[start + k]),
                                static_cast<unsigned char>(atom.text[k]));
      }
      if (equal) on_atom(a, start);
    }
  }
};

}  // namespace detail

namespace {

using detail::PrefilterTables;

// The pair search one position at a time, from `pos` to the end or until on_candidate(position)
// returns false.
template <class OnCandidate>
void search_bytes(const PrefilterTables& tables, std::string_view text, std::size_t pos,
                  OnCandidate&& on_candidate) {
  for (; pos + 1 < text.size(); ++pos) {
    if (tables.pair_of[PrefilterTables::key_at(text, pos)] != 0 && !on_candidate(pos)) return;
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(VELKOR_FORCE_SCALAR)
#define VELKOR_PREFILTER_AVX2 1

// Whether this processor runs AVX2 code; asked once.
bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2") != 0;
  return supported;
}

// The pair search 32 positions at a time, from `pos` on while a whole block and the byte after it
// are in the text and on_candidate(position) has not returned false; returns where it stopped.
// Every pair costs two comparisons and two bit operations per block: a position is a candidate when
// some pair's bytes stand there (letters compared with the case bit set on both sides).
template <class OnCandidate>
[[gnu::target("avx2")]] std::size_t search_avx2(const PrefilterTables& tables, std::string_view text,
                                                std::size_t pos, OnCandidate&& on_candidate) {
  struct Lanes {
    __m256i first;
    __m256i second;
  };
  std::array<Lanes, PrefilterTables::kMaxVectorPairs> lanes;
  for (std::size_t k = 0; k < tables.pairs.size(); ++k) {
    lanes[k].first = _mm256_set1_epi8(static_cast<char>(tables.pairs[k].first));
    lanes[k].second = _mm256_set1_epi8(static_cast<char>(tables.pairs[k].second));
  }
  const __m256i case_bit = _mm256_set1_epi8(0x20);
  const auto& kinds = tables.kind_begin;
  const char* p = text.data();
  for (; pos + 33 <= text.size(); pos += 32) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos + 1));
    const __m256i l0 = _mm256_or_si256(v0, case_bit);
    const __m256i l1 = _mm256_or_si256(v1, case_bit);
    __m256i hit = _mm256_setzero_si256();
    for (unsigned kind = 0; kind < 4; ++kind) {
      const __m256i x0 = (kind & 1U) != 0 ? l0 : v0;
      const __m256i x1 = (kind & 2U) != 0 ? l1 : v1;
      for (std::size_t k = kinds[kind]; k < kinds[kind + 1]; ++k) {
        hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi8(x0, lanes[k].first),
                                                    _mm256_cmpeq_epi8(x1, lanes[k].second)));
      }
    }
    for (auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(hit)); bits != 0; bits &= bits - 1) {
      if (!on_candidate(pos + static_cast<std::size_t>(__builtin_ctz(bits)))) return text.size();
    }
  }
  return pos;
}
#endif

// Runs the pair search over `text`, the widest way this processor allows.
template <class OnCandidate>
void search(const PrefilterTables& tables, std::string_view text, OnCandidate&& on_candidate) {
  std::size_t pos = 0;
#if defined(VELKOR_PREFILTER_AVX2)
  if (has_avx2() && tables.pairs.size() <= PrefilterTables::kMaxVectorPairs) {
    pos = search_avx2(tables, text, pos, on_candidate);
  }
#endif
  search_bytes(tables, text, pos, on_candidate);
}

}  // namespace

boost::system::result<RegexPrefilter, RegexError> RegexPrefilter::compile(
    std::span<const std::string_view> patterns) {
  if (patterns.size() > kMaxPatterns) {
    return RegexError{"more than " + std::to_string(kMaxPatterns) + " patterns"};
  }
  auto impl = std::make_unique<detail::PrefilterTables>();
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
  if (impl->atoms.size() > 64 || !impl->finish()) return RegexError{"too many literals"};

  std::vector<int> potentials;
  impl->filter.AllPotentials(impl->always_found, &potentials);
  std::uint64_t always = 0;
  for (const int p : potentials) always |= std::uint64_t{1} << static_cast<unsigned>(p);
  return RegexPrefilter(std::move(impl), always);
}

RegexPrefilter::RegexPrefilter(std::unique_ptr<const detail::PrefilterTables> impl, std::uint64_t always)
    : impl_(std::move(impl)), always_(always) {}

RegexPrefilter::RegexPrefilter(RegexPrefilter&&) noexcept = default;
RegexPrefilter& RegexPrefilter::operator=(RegexPrefilter&&) noexcept = default;
RegexPrefilter::~RegexPrefilter() = default;

std::uint64_t RegexPrefilter::potentials(std::uint64_t found) const {
  const PrefilterTables& impl = *impl_;
  if (found == 0) return always_;
  std::vector<int> matched(impl.always_found);
  for (std::size_t a = 0; a < impl.atoms.size(); ++a) {
    if ((found >> a & 1U) == 0) continue;
    if (impl.atoms[a].index < 0) {
      return impl.patterns == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << impl.patterns) - 1U;
    }
    matched.push_back(impl.atoms[a].index);
  }
  std::vector<int> potentials;
  impl.filter.AllPotentials(matched, &potentials);
  std::uint64_t mask = 0;
  for (const int p : potentials) mask |= std::uint64_t{1} << static_cast<unsigned>(p);
  return mask;
}

std::uint64_t RegexPrefilter::possible(std::string_view text) const {
  const PrefilterTables& impl = *impl_;
  if (impl.atoms.empty()) return always_;
  // Which atoms were found, one bit each; the search stops once all are.
  const std::uint64_t every = impl.atoms.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << impl.atoms.size()) - 1U;
  std::uint64_t found = 0;
  search(impl, text, [&](std::size_t pos) {
    impl.atoms_at(text, pos, [&](std::size_t atom, std::size_t) { found |= std::uint64_t{1} << atom; });
    return found != every;
  });
  return potentials(found);
}

void RegexPrefilter::possible_each(std::string_view text, std::span<const std::string_view> pieces,
                                   std::span<std::uint64_t> out) const {
  const PrefilterTables& impl = *impl_;
  std::fill(out.begin(), out.end(), always_);
  if (impl.atoms.empty() || pieces.empty()) return;
  std::vector<std::size_t> begins;  // of the pieces, as offsets in text
  begins.reserve(pieces.size());
  for (const std::string_view piece : pieces) begins.push_back(static_cast<std::size_t>(piece.data() - text.data()));
  std::vector<std::uint64_t> found(pieces.size(), 0);
  std::size_t piece = 0;  // moves with the search, which goes forward (atoms start a little behind)
  search(impl, text, [&](std::size_t pos) {
    impl.atoms_at(text, pos, [&](std::size_t atom, std::size_t start) {
      // The last piece that begins at or before the atom, if the atom ends inside it.
      while (piece + 1 < begins.size() && begins[piece + 1] <= start) ++piece;
      while (piece > 0 && begins[piece] > start) --piece;
      if (begins[piece] <= start && start + impl.atoms[atom].text.size() <= begins[piece] + pieces[piece].size()) {
        found[piece] |= std::uint64_t{1} << atom;
      }
    });
    return true;
  });
  // Pieces mostly hold the same few sets of atoms: the last answer is kept.
  std::uint64_t last_found = 0;
  std::uint64_t last_potentials = always_;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (found[i] != last_found) {
      last_found = found[i];
      last_potentials = potentials(found[i]);
    }
    out[i] = last_potentials;
  }
}

}  // namespace velkor::regex
