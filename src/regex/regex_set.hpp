#pragma once
// RegexSet: several patterns of the system's dialect answered in one pass, over RE2::Set.

#include <boost/system/result.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "src/regex/regex.hpp"

namespace velkor::regex {

/// A compiled multi-pattern set: one unanchored pass over a text tells which of its patterns match
/// anywhere in it. The answer for each pattern is the one that pattern alone would give, whatever
/// the others match (overlapping matches count). Same dialect and options as `Regex`.
/// Immutable after `compile`; any number of threads may match with one set at once. Move-only.
class RegexSet {
 public:
  /// Compiles `patterns`; pattern i of the set is patterns[i]. Error: the first pattern that does
  /// not compile (its message names its index) or a set too large for RE2's memory budget.
  [[nodiscard]] static boost::system::result<RegexSet, RegexError> compile(
      std::span<const std::string_view> patterns);

  RegexSet(RegexSet&&) noexcept;
  RegexSet& operator=(RegexSet&&) noexcept;
  ~RegexSet();

  /// Replaces the content of `hits` with the indices of the patterns that match somewhere in `text`,
  /// in ascending order (empty if none). Error (hits then empty): the engine ran out of memory for
  /// this text, so the answer is unknown; a caller that needs one must ask the single patterns.
  [[nodiscard]] boost::system::result<void, RegexError> match(std::string_view text,
                                                              std::vector<int>& hits) const;

  /// The number of patterns.
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  struct Impl;
  RegexSet(std::unique_ptr<const Impl> impl, std::size_t size);

  std::unique_ptr<const Impl> impl_;
  std::size_t size_ = 0;
};

}  // namespace velkor::regex
