#pragma once
// JoinedLines: lines joined by '\n', read piece by piece without building the whole text.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::security::detail {

/// The text `lines` joined with '\n' (none after the last line; no lines give the empty text),
/// of which pieces are copied out on request: a large diff's added lines are scanned window by
/// window without a copy of all of them. The lines are views that must outlive this object.
/// Example: {"ab", "", "c"} is the text "ab\n\nc"; copy(1, 4, out) gives "b\n\n".
/// A plain value; one thread at a time.
class JoinedLines {
 public:
  explicit JoinedLines(std::span<const std::string_view> lines);

  /// The length of the joined text.
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  /// Replaces `out` with bytes [from, to) of the joined text (from <= to <= size()).
  void copy(std::size_t from, std::size_t to, std::string& out) const;

  /// text::utf8::floor_boundary of the joined text at `pos` (< size()), from the few bytes before it,
  /// which are copied into `scratch`.
  [[nodiscard]] std::size_t floor_boundary(std::size_t pos, std::string& scratch) const;

 private:
  std::span<const std::string_view> lines_;
  std::vector<std::size_t> starts_;  // where each line starts in the joined text
  std::size_t size_ = 0;
};

}  // namespace velkor::security::detail
