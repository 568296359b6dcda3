#pragma once
// Regex: one compiled pattern of the system's dialect (see regex_dialect.hpp), over RE2.

#include <boost/system/result.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/regex/regex_error.hpp"

namespace re2 {
class RE2;
}

namespace velkor::regex {

/// A compiled pattern. Matching semantics:
/// - leftmost-first: the match that starts first wins; at that start alternatives are tried in the
///   order written and repetitions are greedy; time linear in the text; no look-around, no
///   back-references;
/// - the text is UTF-8 and matches are reported as views into it;
/// - \d \s \w are Unicode-aware, classes nest and take && -- ~~, (?x) is verbose
///   (translate_pattern); \b is ASCII (see regex_dialect.hpp);
/// - RE2 defaults otherwise: `.` does not match '\n', ^ and $ are the ends of the text unless (?m).
///
/// Immutable after `compile`; any number of threads may search with one object at once. Move-only.
class Regex {
 public:
  /// Compiles `pattern` (options: UTF-8, leftmost-first, RE2's default memory budget, no logging).
  /// Error: a pattern outside the dialect (translate_pattern: \C, a class or property it cannot
  /// read exactly), syntax RE2 rejects (look-around, back-references, a repetition over 1000, ...)
  /// or a program beyond the memory budget; never a crash.
  [[nodiscard]] static boost::system::result<Regex, RegexError> compile(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  /// The first (leftmost) match of an unanchored search of `text`, as a view into `text`; empty
  /// optional if none. An empty match gives an empty view at its position.
  /// Example: compile("b+")->find("abbc") gives "bb".
  [[nodiscard]] std::optional<std::string_view> find(std::string_view text) const;

  /// As `find`, but the match must start at or after byte `from` (<= text.size()); the text before
  /// `from` still counts as context for ^ and \b.
  [[nodiscard]] std::optional<std::string_view> find(std::string_view text, std::size_t from) const;

  /// Calls `on_match(std::string_view)` for every successive non-overlapping match of `text`, left
  /// to right. After an empty match the search goes on one character further; an empty match right
  /// where the previous match ended is skipped. Example: "a*" over "ab" gives "a", then "" at 2.
  template <class OnMatch>
  void for_each_match(std::string_view text, OnMatch&& on_match) const {
    std::size_t from = 0;
    std::size_t last_end = std::string_view::npos;
    while (from <= text.size()) {
      const std::optional<std::string_view> m = find(text, from);
      if (!m) {
        return;
      }
      const auto start = static_cast<std::size_t>(m->data() - text.data());
      const std::size_t end = start + m->size();
      if (m->empty() && start == last_end) {
        from = next_character(text, start);
        continue;
      }
      on_match(*m);
      last_end = end;
      from = m->empty() ? next_character(text, end) : end;
    }
  }

  /// Every match of `for_each_match`, in order.
  [[nodiscard]] std::vector<std::string_view> find_all(std::string_view text) const;

  /// The pattern as given to `compile`, before translation.
  [[nodiscard]] const std::string& pattern() const noexcept { return pattern_; }

 private:
  Regex(std::string pattern, std::unique_ptr<const re2::RE2> re);

  // The offset after the UTF-8 character at `pos`, or text.size() + 1 at the end of the text.
  [[nodiscard]] static std::size_t next_character(std::string_view text, std::size_t pos) noexcept;

  std::string pattern_;
  std::unique_ptr<const re2::RE2> re_;
};

}  // namespace velkor::regex
