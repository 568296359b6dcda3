#include "src/detection/overlap_index.hpp"

#include <cstring>
#include <limits>
#include <utility>

#include "src/detection/mix64.hpp"

namespace velkor::detection::detail {
namespace {

constexpr std::size_t kGram = 8;                                           // bytes per gram
constexpr std::size_t kWindow = OverlapIndex::kMinTokenBytes - kGram + 1;  // grams per window
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Distinct grams never share a hash (mix64 is a bijection).
std::uint64_t gram_hash(const char* p) noexcept {
  std::uint64_t x = 0;
  std::memcpy(&x, p, kGram);
  return mix64(x);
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

std::size_t OverlapIndex::Chains::slot_of(std::uint64_t key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>(key) & mask;
  while (slots_[i].count != 0 && slots_[i].key != key) {
    i = (i + 1) & mask;
  }
  return i;
}

const OverlapIndex::Slot* OverlapIndex::Chains::find(std::uint64_t key) const {
  if (slots_.empty()) {
    return nullptr;
  }
  const Slot& slot = slots_[slot_of(key)];
  return slot.count == 0 ? nullptr : &slot;
}

std::uint32_t OverlapIndex::Chains::count(std::uint64_t key) const {
  const Slot* slot = find(key);
  return slot == nullptr ? 0 : slot->count;
}

void OverlapIndex::Chains::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  for (const Slot& slot : old) {
    if (slot.count != 0) {
      slots_[slot_of(slot.key)] = slot;
    }
  }
}

void OverlapIndex::Chains::add(std::uint64_t key, std::uint32_t finding, std::size_t pos) {
  if ((used_ + 1) * 2 > slots_.size()) {
    grow();
  }
  Slot& slot = slots_[slot_of(key)];
  if (slot.count == 0) {
    slot.key = key;
    slot.head = kNone;
    ++used_;
  }
  entries_.push_back(Entry{finding, slot.head, pos});
  slot.head = static_cast<std::uint32_t>(entries_.size() - 1);
  ++slot.count;
}

void OverlapIndex::minimizers(std::string_view text) {
  std::vector<Anchor>& out = anchors_;
  out.clear();
  if (text.size() < kMinTokenBytes) {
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
  std::size_t best = 0;
  for (std::size_t i = 1; i < kWindow; ++i) {
    if (hashes[i] < hashes[best]) {
      best = i;
    }
  }
  out.push_back(Anchor{hashes[best], best});
  for (std::size_t start = 1; start + kWindow <= grams; ++start) {
    const std::size_t last = start + kWindow - 1;
    if (best < start) {
      best = start;
      for (std::size_t i = start + 1; i <= last; ++i) {
        if (hashes[i] < hashes[best]) {
          best = i;
        }
      }
    } else if (hashes[last] < hashes[best]) {
      best = last;
    }
    if (best != out.back().pos) {
      out.push_back(Anchor{hashes[best], best});
    }
  }
}

void OverlapIndex::index(std::span<const security::Finding> findings) {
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
    const Anchor* rarest = &anchors_.front();
    std::uint32_t rarest_count = one_anchor_.count(rarest->hash);
    for (const Anchor& anchor : anchors_) {
      all_anchors_.add(anchor.hash, id, anchor.pos);
      const std::uint32_t count = one_anchor_.count(anchor.hash);
      if (count < rarest_count) {
        rarest = &anchor;
        rarest_count = count;
      }
    }
    one_anchor_.add(rarest->hash, id, rarest->pos);
  }
}

bool OverlapIndex::contained_in_finding(std::string_view token,
                                        std::span<const security::Finding> findings) const {
  // Every minimizer of the token is, at the aligned position, a minimizer of any finding that holds
  // the token: walk the shortest chain.
  const Slot* shortest = nullptr;
  std::size_t token_pos = 0;
  for (const Anchor& anchor : anchors_) {
    const Slot* slot = all_anchors_.find(anchor.hash);
    if (slot == nullptr) {
      return false;
    }
    if (shortest == nullptr || slot->count < shortest->count) {
      shortest = slot;
      token_pos = anchor.pos;
    }
  }
  if (shortest == nullptr) {
    return false;
  }
  for (std::uint32_t e = shortest->head; e != kNone;) {
    const Entry& entry = all_anchors_.entry(e);
    const std::string& text = findings[entry.finding].match_text;
    const auto shift = static_cast<std::ptrdiff_t>(entry.pos) - static_cast<std::ptrdiff_t>(token_pos);
    if (occurs_at(text, token, shift)) {
      return true;
    }
    e = entry.next;
  }
  return false;
}

bool OverlapIndex::contains_finding(std::string_view token,
                                    std::span<const security::Finding> findings) const {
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
    const Slot* slot = one_anchor_.find(anchor.hash);
    for (std::uint32_t e = slot == nullptr ? kNone : slot->head; e != kNone;) {
      const Entry& entry = one_anchor_.entry(e);
      const std::string& text = findings[entry.finding].match_text;
      const auto shift = static_cast<std::ptrdiff_t>(anchor.pos) - static_cast<std::ptrdiff_t>(entry.pos);
      if (occurs_at(token, text, shift)) {
        return true;
      }
      e = entry.next;
    }
  }
  return false;
}

bool OverlapIndex::overlaps(std::string_view token, std::span<const security::Finding> findings) {
  index(findings);
  if (has_empty_) {
    return true;
  }
  minimizers(token);
  if (contained_in_finding(token, findings) || contains_finding(token, findings)) {
    return true;
  }
  last_token_.assign(token);
  std::swap(last_anchors_, anchors_);
  return false;
}

}  // namespace velkor::detection::detail
