#include "src/security/needle_search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace velkor::security::detail {
namespace {

constexpr std::size_t kGram = 8;        // bytes of the gram by which a long needle is found
constexpr std::size_t kAnchorTries = 64;  // gram offsets of a needle considered for its anchor
constexpr std::size_t kMaxStride = 16;    // most text positions between two looked at
constexpr std::size_t kBytesPerEntry = 32;  // text bytes per gram table entry, at least (see find)
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::uint64_t load_bytes(const char* p, std::size_t count) noexcept {
  std::uint64_t x = 0;
  std::memcpy(&x, p, count);
  return x;
}

// A multiplicative hash (a bijection): its high bits depend on every byte of the key and pick
// both the filter bit and the table slot.
std::uint64_t mix(std::uint64_t x) noexcept { return x * 0x9E3779B97F4A7C15ULL; }

// Keys (grams, or short needles tagged with their length) mapped to chains of (needle, offset),
// with a bit filter in front so that most text positions cost one bit test.
class GramTable {
 public:
  struct Entry {
    std::uint32_t needle;
    std::uint32_t offset;  // where the key's gram starts in the needle
    std::uint32_t next;    // next entry of the chain, or kNone
  };

  explicit GramTable(std::size_t expected) {
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, expected * 2));
    slots_.resize(slots);
    mask_ = slots - 1;
    slot_shift_ = 64U - static_cast<unsigned>(std::countr_zero(slots));
    const std::size_t bits = std::bit_ceil(std::max<std::size_t>(4096, expected * 16));
    filter_.resize(bits / 64);
    filter_shift_ = 64U - static_cast<unsigned>(std::countr_zero(bits));
    entries_.reserve(expected);
  }

  // How many entries share `key`.
  [[nodiscard]] std::uint32_t count(std::uint64_t key, std::uint64_t hash) const noexcept {
    return slots_[slot_of(key, hash)].count;
  }

  void add(std::uint64_t key, std::uint32_t needle, std::uint32_t offset) {
    const std::uint64_t hash = mix(key);
    Slot& slot = slots_[slot_of(key, hash)];
    if (slot.count == 0) {
      slot.key = key;
      slot.head = kNone;
    }
    entries_.push_back(Entry{needle, offset, slot.head});
    slot.head = static_cast<std::uint32_t>(entries_.size() - 1);
    ++slot.count;
    const std::uint64_t bit = hash >> filter_shift_;
    filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }

  // The head of the chain of `key` (kNone when there is none); `hash` is mix(key).
  [[nodiscard]] std::uint32_t chain(std::uint64_t key, std::uint64_t hash) const noexcept {
    const std::uint64_t bit = hash >> filter_shift_;
    if ((filter_[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) {
      return kNone;
    }
    const Slot& slot = slots_[slot_of(key, hash)];
    return slot.count == 0 ? kNone : slot.head;
  }

  [[nodiscard]] const Entry& entry(std::uint32_t index) const noexcept { return entries_[index]; }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t head = kNone;
    std::uint32_t count = 0;  // 0: unused
  };

  // Linear probing; the table is never more than half full.
  [[nodiscard]] std::size_t slot_of(std::uint64_t key, std::uint64_t hash) const noexcept {
    std::size_t i = static_cast<std::size_t>(hash >> slot_shift_);
    while (slots_[i].count != 0 && slots_[i].key != key) {
      i = (i + 1) & mask_;
    }
    return i;
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  unsigned slot_shift_ = 64;
  std::vector<std::uint64_t> filter_;
  unsigned filter_shift_ = 0;
  std::vector<Entry> entries_;
};

// A needle shorter than a gram is its own key: its bytes, tagged with its length.
std::uint64_t short_key(const char* p, std::size_t length) noexcept {
  return load_bytes(p, length) | (static_cast<std::uint64_t>(length) << 56U);
}

// The first of the `stride` consecutive offsets under whose grams a long needle is filed: the first
// start whose grams no other needle uses yet, else the one whose grams are least used, among the
// first kAnchorTries.
std::uint32_t anchor_offset(const GramTable& table, std::string_view needle, std::size_t stride) {
  const std::size_t last = std::min(needle.size() - kGram + 1 - stride, kAnchorTries - 1);
  std::size_t best = 0;
  std::uint64_t best_count = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t offset = 0; offset <= last; ++offset) {
    std::uint64_t count = 0;
    for (std::size_t k = offset; k < offset + stride; ++k) {
      const std::uint64_t key = load_bytes(needle.data() + k, kGram);
      count += table.count(key, mix(key));
    }
    if (count < best_count) {
      best = offset;
      best_count = count;
      if (count == 0) {
        break;
      }
    }
  }
  return static_cast<std::uint32_t>(best);
}

using Hit = NeedleOccurrences::Hit;

// Walks the chain at `head` for a key found at text offset `at`, recording every needle that
// occurs whole around it.
void verify_chain(const GramTable& table, std::uint32_t head, std::string_view text, std::size_t at,
                  std::span<const std::string_view> needles, std::vector<Hit>& hits) {
  for (std::uint32_t e = head; e != kNone;) {
    const GramTable::Entry& entry = table.entry(e);
    e = entry.next;
    if (at < entry.offset) {
      continue;
    }
    const std::size_t start = at - entry.offset;
    const std::string_view needle = needles[entry.needle];
    if (needle.size() <= text.size() - start &&
        std::memcmp(text.data() + start, needle.data(), needle.size()) == 0) {
      hits.push_back(Hit{entry.needle, start});
    }
  }
}

// What `find` needs to know of the needles before filing them.
struct NeedleShapes {
  std::size_t long_count = 0;  // needles of kGram bytes or more
  std::size_t shortest_long = std::numeric_limits<std::size_t>::max();
  std::uint8_t short_lengths = 0;  // bit l: some needle has l bytes (1..7)
};

NeedleShapes shapes_of(std::span<const std::string_view> needles) {
  NeedleShapes shapes;
  for (const std::string_view needle : needles) {
    if (needle.size() >= kGram) {
      ++shapes.long_count;
      shapes.shortest_long = std::min(shapes.shortest_long, needle.size());
    } else if (!needle.empty()) {
      shapes.short_lengths |= static_cast<std::uint8_t>(1U << needle.size());
    }
  }
  return shapes;
}

// Long needles are sought at every stride-th text position only: each is filed under the grams at
// `stride` consecutive offsets, so that exactly one position looked at falls on one of them in each
// occurrence. The stride balances the positions looked at (text / stride) against the entries
// filed (needles * stride), within the shortest long needle.
// An entry costs about 44 bytes (its share of a half-full slot table and itself), a position looked
// at about a bit test: with many needles the stride is held down so that there is an entry per
// kBytesPerEntry text bytes at most (memory about the size of the text, where the balance alone
// would take several times it), or one per needle when that is more.
std::size_t stride_for(std::size_t text_size, const NeedleShapes& shapes) {
  if (shapes.long_count == 0) {
    return 1;
  }
  const auto balance = static_cast<std::size_t>(std::sqrt(static_cast<double>(text_size / shapes.long_count)));
  const std::size_t within_memory = text_size / kBytesPerEntry / shapes.long_count;
  return std::clamp<std::size_t>(std::min(balance, within_memory), 1,
                                 std::min(kMaxStride, shapes.shortest_long - kGram + 1));
}

// Looks up the key at every step-th text position that has `width` bytes left, recording what the
// chains found there hold.
template <class KeyAt>
void scan(const GramTable& table, std::string_view text, std::size_t width, std::size_t step,
          KeyAt key_at, std::span<const std::string_view> needles, std::vector<Hit>& hits) {
  for (std::size_t at = 0; at + width <= text.size(); at += step) {
    const std::uint64_t key = key_at(text.data() + at);
    const std::uint32_t head = table.chain(key, mix(key));
    if (head != kNone) {
      verify_chain(table, head, text, at, needles, hits);
    }
  }
}

}  // namespace

NeedleOccurrences NeedleOccurrences::find(std::string_view text,
                                          std::span<const std::string_view> needles) {
  const NeedleShapes shapes = shapes_of(needles);
  const std::size_t stride = stride_for(text.size(), shapes);
  GramTable long_table(shapes.long_count * stride);
  GramTable short_table(needles.size() - shapes.long_count);
  for (std::size_t i = 0; i < needles.size(); ++i) {
    const std::string_view needle = needles[i];
    if (needle.size() >= kGram) {
      const std::uint32_t offset = anchor_offset(long_table, needle, stride);
      for (std::uint32_t k = offset; k < offset + stride; ++k) {
        long_table.add(load_bytes(needle.data() + k, kGram), static_cast<std::uint32_t>(i), k);
      }
    } else if (!needle.empty()) {
      short_table.add(short_key(needle.data(), needle.size()), static_cast<std::uint32_t>(i), 0);
    }
  }

  // A long needle's occurrences come in ascending order: by the position looked at, and at one
  // position (a needle that repeats itself within a stride) through its chain entries, which run
  // from the last filed, the highest offset, so from the lowest start. A short needle is sought at
  // every position of its length's pass.
  std::vector<Hit> hits;
  hits.reserve(needles.size());  // most needles occur at least once
  if (!long_table.empty()) {
    scan(long_table, text, kGram, stride, [](const char* p) { return load_bytes(p, kGram); }, needles, hits);
  }
  for (std::size_t length = 1; length < kGram; ++length) {
    if ((shapes.short_lengths & (1U << length)) != 0) {
      scan(short_table, text, length, 1, [length](const char* p) { return short_key(p, length); }, needles, hits);
    }
  }
  return NeedleOccurrences(hits, needles.size());
}

NeedleOccurrences::NeedleOccurrences(std::span<const Hit> hits, std::size_t needle_count)
    : first_(needle_count + 1, 0), positions_(hits.size()) {
  // Group by needle, keeping each needle's order (a counting sort).
  for (const Hit& hit : hits) {
    ++first_[hit.needle + 1];
  }
  for (std::size_t i = 0; i < needle_count; ++i) {
    first_[i + 1] += first_[i];
  }
  std::vector<std::size_t> fill(first_.begin(), first_.end() - 1);
  for (const Hit& hit : hits) {
    positions_[fill[hit.needle]++] = hit.start;
  }
}

}  // namespace velkor::security::detail
