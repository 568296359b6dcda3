#pragma once
// RegexPrefilter: which patterns of a list cannot match a text, told from the literal strings every
// match of a pattern must hold, far faster than running the patterns.

#include <boost/system/result.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "src/regex/regex_error.hpp"

namespace velkor::regex {

namespace detail {
struct PrefilterTables;
}

/// A necessary condition for each of up to 64 patterns of the system's dialect, built from the
/// literal strings ("atoms") that RE2 derives from the pattern: every match of
/// `\bvlk_(?:live|test)_[a-z]{24}` holds "vlk_live_" or "vlk_test_", compared without ASCII case.
/// `possible` looks for all atoms in one pass (two adjacent bytes of each atom compared at 32
/// positions at a time where the processor has AVX2, one position at a time through a table
/// elsewhere; whole atoms checked only where those two bytes occur) and tells which patterns may
/// match.
///
/// Never wrong in the unsafe direction: a pattern reported impossible has no match in the text. A
/// pattern without a usable atom (e.g. `\d{13}`) is always possible, and so is every pattern
/// whose atom holds a non-ASCII byte; a text holding U+0130, U+017F or U+212A (which RE2 lowercases
/// to the ASCII 'i', 's' and 'k' of an atom) makes every pattern possible.
///
/// Immutable after `compile`; any number of threads may call `possible` at once. Move-only.
class RegexPrefilter {
 public:
  /// The most patterns one prefilter takes.
  static constexpr std::size_t kMaxPatterns = 64;

  /// Builds the prefilter of `patterns` (pattern i is bit i of `possible`). Error: more than
  /// kMaxPatterns patterns, a pattern that does not compile as a `Regex` (the message names
  /// its index), or more than 64 literals in all ("too many literals").
  [[nodiscard]] static boost::system::result<RegexPrefilter, RegexError> compile(
      std::span<const std::string_view> patterns);

  RegexPrefilter(RegexPrefilter&&) noexcept;
  RegexPrefilter& operator=(RegexPrefilter&&) noexcept;
  ~RegexPrefilter();

  /// Bit i set: pattern i may match somewhere in `text`; clear: it matches nowhere in `text`.
  /// Bits at or above the number of patterns are clear. Example: for the patterns {"AKIA[0-9]{4}",
  /// "x\d+"}, possible("no akia here") gives 0b11 ("x" is too short for an atom, and atoms are
  /// compared without case), possible("nothing") gives 0b10.
  [[nodiscard]] std::uint64_t possible(std::string_view text) const;

  /// `possible` for each of `pieces` (views into `text`, in ascending order, not overlapping) at
  /// once: out[i] = possible(pieces[i]), found in one search of `text` instead of one per piece,
  /// which pays when the pieces are many and short (the added lines of a diff).
  /// Precondition: out.size() == pieces.size().
  void possible_each(std::string_view text, std::span<const std::string_view> pieces,
                     std::span<std::uint64_t> out) const;

  /// The patterns that may match whatever the text: those without a usable atom.
  [[nodiscard]] std::uint64_t always() const noexcept { return always_; }

 private:
  RegexPrefilter(std::unique_ptr<const detail::PrefilterTables> impl, std::uint64_t always);

  // The patterns that may match where the atoms of bit mask `found` (bit i: atom i) are present.
  [[nodiscard]] std::uint64_t potentials(std::uint64_t found) const;

  std::unique_ptr<const detail::PrefilterTables> impl_;
  std::uint64_t always_ = 0;
};

}  // namespace velkor::regex
