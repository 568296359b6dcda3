#pragma once
// OverlapIndex: "does any earlier finding contain this token, or does the token contain one?"
// without comparing the token with every earlier finding.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "src/model/finding.hpp"

namespace velkor::detection::detail {

/// Answers the overlap question of the entropy test for one scan call. The answer is exactly that of
/// comparing the token with every finding in both directions; the index only makes it fast: a
/// finding of 20 bytes or more is indexed under the minimizers of its 20-byte windows (the least
/// hash among each window's 8-byte grams), so two texts of which one contains the other share a
/// minimizer at aligned positions; shorter findings are looked up window by window.
///
/// One object per call, one thread. Cost per query: about one hash per byte of the token plus the
/// candidates that share a minimizer with it.
class OverlapIndex {
 public:
  /// The shortest token `overlaps` accepts.
  static constexpr std::size_t kMinTokenBytes = 20;

  /// True when some `match_text` of `findings` contains `token` or is contained in it (an empty
  /// `match_text` is contained in every token). `findings` must be the same list on every call of
  /// one object, only ever appended to; what was appended since the last call is indexed first.
  /// Precondition: token.size() >= kMinTokenBytes.
  [[nodiscard]] bool overlaps(std::string_view token, std::span<const model::Finding> findings);

  /// An index for the findings of a text of `text_bytes` bytes. Room for the entries that length
  /// allows for is set aside once (and touched only as used); the bucket heads start small, so
  /// that a text with few findings touches little memory, and once outgrown take the size that
  /// length allows for.
  explicit OverlapIndex(std::size_t text_bytes = 0) : text_bytes_(text_bytes) {}

 private:
  struct Anchor {
    std::uint64_t hash;  // of the 8-byte gram
    std::size_t pos;     // where the gram starts
  };
  struct Entry {
    std::uint64_t key;     // the anchor's gram hash
    std::uint32_t finding;
    std::uint32_t next;    // next entry of the same bucket, or kNone
    std::size_t pos;       // where the gram starts in the finding
  };
  // A multimap from gram hash to entries: a power-of-two array of bucket heads, small at first;
  // rebuilt when the entries reach the buckets, to the size the text's length allows for, and
  // from there four times larger whenever the entries reach twice the buckets; the entries
  // appended in order into room reserved once for as many as the text's length allows. In front, a bit per eighth of a bucket (more
  // of the hash's high bits) that is set when some entry has those bits: most keys that were never
  // added are turned away there, in a table small enough to stay in cache.
  class Chains {
   public:
    // The first entry of `key`'s bucket (kNone when empty); entries of other keys may follow.
    [[nodiscard]] std::uint32_t head(std::uint64_t key) const noexcept;
    // Adds an entry; `most` (about the most entries the text can give) sizes the room for entries
    // and the table once its first size is outgrown.
    void add(std::uint64_t key, std::uint32_t finding, std::size_t pos, std::size_t most);
    // The number of entries of `key`, counted up to `limit`.
    [[nodiscard]] std::uint32_t count(std::uint64_t key, std::uint32_t limit) const noexcept;
    [[nodiscard]] const Entry& entry(std::uint32_t index) const noexcept { return entries_[index]; }
    // Asks the processor to bring in the memory that head and add will touch for `key`.
    void prefetch(std::uint64_t key) const noexcept;

   private:
    static constexpr std::size_t kFilterBitsPerBucket = 8;

    void rebuild(std::size_t buckets);
    void mark(std::uint64_t key) noexcept;

    std::vector<std::uint32_t> heads_;
    std::size_t shift_ = 64;  // bucket of a key: key >> shift_
    std::vector<std::uint64_t> filter_;
    std::size_t filter_shift_ = 64;  // filter bit of a key: key >> filter_shift_
    std::vector<Entry> entries_;
    std::size_t full_buckets_ = 0;  // the size the text's length allows for, set at the first add
  };

  // Fills anchors_ with the minimizers of `text`, left to right, each position once.
  void minimizers(std::string_view text);
  void index(std::span<const model::Finding> findings);
  [[nodiscard]] bool contained_in_finding(std::string_view token,
                                          std::span<const model::Finding> findings) const;
  [[nodiscard]] bool contains_finding(std::string_view token,
                                      std::span<const model::Finding> findings) const;

  std::size_t text_bytes_ = 0;
  std::size_t indexed_ = 0;  // findings[0, indexed_) are in the index
  bool has_empty_ = false;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  // Findings shorter than kMinTokenBytes, by length.
  std::array<std::unordered_set<std::string, TextHash, std::equal_to<>>, kMinTokenBytes> short_;
  // Every minimizer of every long finding: answers "is the token inside a finding?".
  Chains all_anchors_;
  // One minimizer per long finding, the rarest at the time: answers "is a finding inside the token?".
  Chains one_anchor_;
  // Scratch space of `overlaps`.
  std::vector<Anchor> anchors_;
  // The last token asked about and its minimizers: a token that overlaps nothing usually becomes
  // the next finding, whose minimizers are then not computed again.
  std::string last_token_;
  std::vector<Anchor> last_anchors_;
  std::vector<std::uint64_t> hashes_;
};

}  // namespace velkor::detection::detail
