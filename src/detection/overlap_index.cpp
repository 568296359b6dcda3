#include "src/detection/overlap_index.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

namespace velkor::detection::detail {
namespace {

constexpr std::size_t kGram = 8;                                           // bytes per gram
constexpr std::size_t kWindow = OverlapIndex::kMinTokenBytes - kGram + 1;  // grams per window
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Buckets of a table's first size at most: a text with few findings never needs more. A table
// that outgrows it (as many entries as buckets) takes at once the size the text's length allows
// for.
constexpr std::size_t kFirstBuckets = 4096;

// A multiplicative hash: one multiplication by an odd constant, a bijection, so distinct grams
// never share a hash. Its high bits depend on every byte of the gram; they pick the bucket, and
// they dominate the order that chooses the minimizers.
std::uint64_t gram_hash(const char* p) noexcept {
  std::uint64_t x = 0;
  std::memcpy(&x, p, kGram);
  return x * 0x9E3779B97F4A7C15ULL;
}

// Is `inner` found in `outer` at signed offset `shift`?
bool occurs_at(std::string_view outer, std::string_view inner, std::ptrdiff_t shift) noexcept {
  if (shift < 0) {
    return false;
  }
  const auto at = static_cast<std::size_t>(shift);
  return at <= outer.size() && inner.size() <= outer.size() - at &&
         std::memcmp(outer.data() + at, inner.data(), inner.size()) == 0;
}

}  // namespace

std::uint32_t OverlapIndex::Chains::head(std::uint64_t key) const noexcept {
  if (heads_.empty()) return kNone;
  const std::uint64_t bit = key >> filter_shift_;
  if ((filter_[bit / 64] >> (bit % 64) & 1U) == 0) return kNone;
  return heads_[key >> shift_];
}

std::uint32_t OverlapIndex::Chains::count(std::uint64_t key, std::uint32_t limit) const noexcept {
  std::uint32_t n = 0;
  for (std::uint32_t e = head(key); e != kNone && n < limit; e = entries_[e].next) {
    n += entries_[e].key == key ? 1 : 0;
  }
  return n;
}

void OverlapIndex::Chains::rebuild(std::size_t buckets) {
  heads_.assign(buckets, kNone);
  shift_ = 64U - static_cast<std::size_t>(std::countr_zero(buckets));
  filter_.assign(buckets * kFilterBitsPerBucket / 64, 0);
  filter_shift_ = shift_ - static_cast<std::size_t>(std::countr_zero(kFilterBitsPerBucket));
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::uint32_t& head = heads_[entries_[i].key >> shift_];
    entries_[i].next = head;
    head = static_cast<std::uint32_t>(i);
    mark(entries_[i].key);
  }
}

void OverlapIndex::Chains::prefetch(std::uint64_t key) const noexcept {
  if (heads_.empty()) return;
  __builtin_prefetch(&heads_[key >> shift_]);
  const std::uint64_t bit = key >> filter_shift_;
  __builtin_prefetch(&filter_[bit / 64]);
}

void OverlapIndex::Chains::mark(std::uint64_t key) noexcept {
  const std::uint64_t bit = key >> filter_shift_;
  filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

void OverlapIndex::Chains::add(std::uint64_t key, std::uint32_t finding, std::size_t pos, std::size_t most) {
  if (heads_.empty()) {
    // Room for the entries the text can give is set aside (not touched) at once; the bucket heads,
    // which are written in full, start small.
    full_buckets_ = std::bit_ceil(std::max<std::size_t>(most, 64));
    entries_.reserve(full_buckets_);
    rebuild(std::min(full_buckets_, kFirstBuckets));
  } else if (heads_.size() < full_buckets_ ? entries_.size() >= heads_.size()
                                           : entries_.size() >= heads_.size() * 2) {
    // Many findings: straight to the size the text's length allows for, where most lookups end at
    // the filter; past it, four times larger.
    rebuild(heads_.size() < full_buckets_ ? full_buckets_ : heads_.size() * 4);
  }
  std::uint32_t& head = heads_[key >> shift_];
  entries_.push_back(Entry{key, finding, head, pos});
  head = static_cast<std::uint32_t>(entries_.size() - 1);
  mark(key);
}

void OverlapIndex::minimizers(std::string_view text) {
  std::vector<Anchor>& out = anchors_;
  if (text.size() < kMinTokenBytes) {
    out.clear();
    return;
  }
  const std::size_t grams = text.size() - kGram + 1;
  // Slide a window of kWindow grams; its minimizer is its leftmost least hash. The minimizer of the
  // next window is the same gram unless it left the window or the new gram is smaller.
  std::vector<std::uint64_t>& hashes = hashes_;
  hashes.resize(grams);
  for (std::size_t i = 0; i < grams; ++i) {
    hashes[i] = gram_hash(text.data() + i);
  }
  // The least hash from `from` to `to`, leftmost on ties, as (position, hash).
  const auto least_of = [&hashes](std::size_t from, std::size_t to) {
    std::size_t at = from;
    std::uint64_t least = hashes[from];
    for (std::size_t i = from + 1; i <= to; ++i) {
      const bool less = hashes[i] < least;
      at = less ? i : at;
      least = less ? hashes[i] : least;
    }
    return std::pair{at, least};
  };
  // Each window writes its minimizer at `count` and counts it only when it is a new one: no
  // branch on whether it is (a window has one minimizer, so grams - kWindow + 1 slots suffice).
  out.resize(std::max(out.size(), grams - kWindow + 1));
  Anchor* const slots = out.data();
  auto [best, least] = least_of(0, kWindow - 1);
  slots[0] = Anchor{least, best};
  std::size_t count = 1;
  for (std::size_t start = 1; start + kWindow <= grams; ++start) {
    const std::size_t last = start + kWindow - 1;
    if (best < start) {
      std::tie(best, least) = least_of(start, last);
    } else {
      const bool less = hashes[last] < least;
      best = less ? last : best;
      least = less ? hashes[last] : least;
    }
    count += best != slots[count - 1].pos ? 1 : 0;
    slots[count - 1] = Anchor{least, best};
  }
  out.resize(count);
}

void OverlapIndex::index(std::span<const model::Finding> findings) {
  for (; indexed_ < findings.size(); ++indexed_) {
    const std::string& text = findings[indexed_].match_text;
    if (text.empty()) {
      has_empty_ = true;
      continue;
    }
    if (text.size() < kMinTokenBytes) {
      short_[text.size()].insert(text);
      continue;
    }
    if (text == last_token_) {
      anchors_ = last_anchors_;
    } else {
      minimizers(text);
    }
    const auto id = static_cast<std::uint32_t>(indexed_);
    for (const Anchor& anchor : anchors_) {
      all_anchors_.prefetch(anchor.hash);  // the adds below then wait on memory once, not per anchor
    }
    const Anchor* rarest = &anchors_.front();
    std::uint32_t rarest_count = std::numeric_limits<std::uint32_t>::max();
    for (const Anchor& anchor : anchors_) {
      // About two minimizers per window of kWindow grams; findings are at most the text's length.
      all_anchors_.add(anchor.hash, id, anchor.pos, text_bytes_ * 2 / (kWindow + 1));
      if (rarest_count != 0) {
        const std::uint32_t count = one_anchor_.count(anchor.hash, rarest_count);
        if (count < rarest_count) {
          rarest = &anchor;
          rarest_count = count;
        }
      }
    }
    one_anchor_.add(rarest->hash, id, rarest->pos, text_bytes_ / kMinTokenBytes);
  }
}

bool OverlapIndex::contained_in_finding(std::string_view token,
                                        std::span<const model::Finding> findings) const {
  // Every minimizer of the token is, at the aligned position, a minimizer of any finding that holds
  // the token: walk the shortest chain.
  const Anchor* shortest = nullptr;
  std::uint32_t shortest_count = std::numeric_limits<std::uint32_t>::max();
  for (const Anchor& anchor : anchors_) {
    const std::uint32_t count = all_anchors_.count(anchor.hash, shortest_count);
    if (count == 0) {
      return false;
    }
    if (count < shortest_count) {
      shortest = &anchor;
      shortest_count = count;
    }
  }
  if (shortest == nullptr) {
    return false;
  }
  for (std::uint32_t e = all_anchors_.head(shortest->hash); e != kNone;) {
    const Entry& entry = all_anchors_.entry(e);
    e = entry.next;
    if (entry.key != shortest->hash) {
      continue;
    }
    const std::string& text = findings[entry.finding].match_text;
    const auto shift = static_cast<std::ptrdiff_t>(entry.pos) - static_cast<std::ptrdiff_t>(shortest->pos);
    if (occurs_at(text, token, shift)) {
      return true;
    }
  }
  return false;
}

bool OverlapIndex::contains_finding(std::string_view token,
                                    std::span<const model::Finding> findings) const {
  for (std::size_t len = 1; len < kMinTokenBytes; ++len) {
    if (short_[len].empty() || len > token.size()) {
      continue;
    }
    for (std::size_t at = 0; at + len <= token.size(); ++at) {
      if (short_[len].contains(token.substr(at, len))) {
        return true;
      }
    }
  }
  // A long finding inside the token has its chosen minimizer among the token's, aligned.
  for (const Anchor& anchor : anchors_) {
    for (std::uint32_t e = one_anchor_.head(anchor.hash); e != kNone;) {
      const Entry& entry = one_anchor_.entry(e);
      e = entry.next;
      if (entry.key != anchor.hash) {
        continue;
      }
      const std::string& text = findings[entry.finding].match_text;
      const auto shift = static_cast<std::ptrdiff_t>(anchor.pos) - static_cast<std::ptrdiff_t>(entry.pos);
      if (occurs_at(token, text, shift)) {
        return true;
      }
    }
  }
  return false;
}

bool OverlapIndex::overlaps(std::string_view token, std::span<const model::Finding> findings) {
  index(findings);
  if (has_empty_) {
    return true;
  }
  minimizers(token);
  for (const Anchor& anchor : anchors_) {  // both lookups below then wait on memory once
    all_anchors_.prefetch(anchor.hash);
    one_anchor_.prefetch(anchor.hash);
  }
  if (contained_in_finding(token, findings) || contains_finding(token, findings)) {
    return true;
  }
  last_token_.assign(token);
  std::swap(last_anchors_, anchors_);
  return false;
}

}  // namespace velkor::detection::detail
