#pragma once
// NeedleOccurrences: where each of many byte strings occurs in a text, found in a few passes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velkor::security::detail {

/// Every occurrence of every needle in a text, overlapping occurrences included, compared byte for
/// byte. Built by `find`; afterwards `starts(i)` lists the offsets at which needles[i] occurs, in
/// ascending order. Example: needles {"aa", "b"} in "aaab" give starts(0) = {0, 1}, starts(1) = {3}.
///
/// Cost: one pass over the text per distinct needle length below 8 bytes, and for all longer
/// needles together one look-up at every stride-th text position (each such needle is filed under
/// the 8-byte grams at `stride` consecutive offsets of it, chosen to be shared with as few other
/// needles as possible; the stride is about sqrt(text length / long needles), at most
/// text length / (32 * long needles) so that the table's memory stays about the text's size, at
/// most 16, at most the shortest long needle's length - 7, and at least 1), plus a comparison per
/// candidate and the occurrences themselves.
/// A plain value; one thread at a time.
class NeedleOccurrences {
 public:
  /// Finds the occurrences of `needles` (each non-empty; duplicates are allowed and answered
  /// alike) in `text`. Neither argument needs to outlive the call.
  [[nodiscard]] static NeedleOccurrences find(std::string_view text,
                                              std::span<const std::string_view> needles);

  /// The start offsets of needles[index] in the text, ascending.
  [[nodiscard]] std::span<const std::size_t> starts(std::size_t index) const {
    return {positions_.data() + first_[index], positions_.data() + first_[index + 1]};
  }

  /// One occurrence: needles[needle] starts at byte `start`.
  struct Hit {
    std::uint32_t needle;
    std::size_t start;
  };

 private:
  // The hits grouped by needle, each needle's in the order given.
  NeedleOccurrences(std::span<const Hit> hits, std::size_t needle_count);

  // needles[i] occurs at positions_[first_[i] .. first_[i + 1]).
  std::vector<std::size_t> first_;
  std::vector<std::size_t> positions_;
};

}  // namespace velkor::security::detail
