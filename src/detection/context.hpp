#pragma once
// DetectionContext: what every detection provider is given for one scan call.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "src/model/content_kind.hpp"
#include "src/model/db.hpp"

namespace velkor::detection {

/// The text of one scan call, the workspace rules to apply to it and its kind. The context holds
/// views only: `content` and `rules` must outlive it, and so must everything it hands out.
///
/// A context is built for one call and used by one thread at a time: `builtin_hits` fills a cache
/// inside the object on first use. Different contexts may be used on different threads at once.
class DetectionContext {
 public:
  /// Builds the context and cuts `content` into its segments (see `segments`).
  DetectionContext(std::string_view content, std::span<const model::InterceptorRule> rules,
                   model::ContentKind kind);

  DetectionContext(const DetectionContext&) = delete;
  DetectionContext& operator=(const DetectionContext&) = delete;
  DetectionContext(DetectionContext&&) noexcept = default;
  DetectionContext& operator=(DetectionContext&&) noexcept = default;

  /// The text to scan (a view of the caller's text).
  [[nodiscard]] std::string_view content() const noexcept { return content_; }
  /// The workspace rules, in the caller's order; never filtered or sorted.
  [[nodiscard]] std::span<const model::InterceptorRule> rules() const noexcept { return rules_; }
  [[nodiscard]] model::ContentKind kind() const noexcept { return kind_; }

  /// The pieces of `content` that the segment-based providers scan, each a view into `content`:
  /// - Prompt, Command: exactly one segment, the whole content (also when it is empty).
  /// - Diff: the added lines in order. The content is cut at each '\n'; a text after the last '\n'
  ///   is a line only if not empty. A line loses its '\n' and then one '\r' just before it; a '\r'
  ///   anywhere else stays. A line whose first character is '+' and whose first three are not "+++"
  ///   gives one segment: the line without its first character.
  ///   "+++ b/f\n@@ -1 +1 @@\n-old\n+new\r\n+\n++x\n" gives {"new", "", "+x"}.
  [[nodiscard]] const std::vector<std::string_view>& segments() const noexcept { return segments_; }

  /// Which patterns of the built-in prefilter set (`secret_set`, see secret_rules.hpp) match
  /// somewhere in segment `index` (< segments().size()): bit i stands for pattern i. Computed for
  /// every segment in one go on the first call, which also builds the secret rule tables; later calls
  /// read the cache. Never wrong in the unsafe direction: if the set cannot give an answer, every
  /// bit is set and the single patterns decide.
  [[nodiscard]] std::uint32_t builtin_hits(std::size_t index) const;

 private:
  std::string_view content_;
  std::span<const model::InterceptorRule> rules_;
  model::ContentKind kind_;
  std::vector<std::string_view> segments_;
  mutable std::vector<std::uint32_t> hits_;
  mutable bool hits_ready_ = false;
};

namespace detail {

/// The added lines of a unified diff, as `DetectionContext::segments` describes for `Diff`.
[[nodiscard]] std::vector<std::string_view> added_lines(std::string_view diff);

}  // namespace detail

}  // namespace velkor::detection
