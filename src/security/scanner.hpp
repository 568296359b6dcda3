#pragma once
// The hardened scan: the plain scan plus a look at de-obfuscated forms of the text.

#include <span>
#include <string_view>
#include <vector>

#include "src/model/content_kind.hpp"
#include "src/model/db.hpp"
#include "src/model/finding.hpp"
#include "src/canon/hardened_limits.hpp"

namespace velkor::security {

/// The result of `scan_hardened`, owned by the caller.
struct HardenedScan {
  /// Every finding of the plain scan in its order, then the canonical-form findings in the order
  /// they were found.
  std::vector<model::Finding> findings;
  /// True exactly when `findings` is empty.
  bool clean = true;
  /// True exactly when at least one canonical-form finding was added.
  bool obfuscated = false;

  friend bool operator==(const HardenedScan&, const HardenedScan&) = default;
};

/// Scans `content` of `kind` with the plain scan (applying the workspace `rules`), then, unless
/// `canon_enforce_enabled()` is false, its canonical forms:
///   1. the text to canonicalise is the content, or for a Diff its added lines joined with '\n';
///   2. it is cut into windows (`cut_windows`: 16384 bytes, 512 shared, whole characters);
///   3. each window's forms (`window_forms`: fold, despace, fold_despace, decoded once and twice)
///   other
///      than "original" are scanned, in order, as a Prompt without rules, of which only the
///      findings of HIGH_CONFIDENCE_RULES count (`high_confidence_findings`);
///   4. such a finding is added when no finding with its rule name has been reported yet in this
///   call
///      (plain findings included, workspace rules too); its description gets " [obfuscated: FORM]".
/// Example: a Prompt "QUtJQUlPU0ZPRE5ON0VYQU1QTEU=" (an AWS key in base64) gives one finding
/// {"AWS Access Key", "AKIAIOSFODNN7EXAMPLE", "AWS access key ID leaked. [obfuscated: base64]"},
/// `clean` false and `obfuscated` true.
/// `content` should be valid UTF-8; other bytes are scanned without fault. Changes neither
/// argument, does no I/O besides the one-time read of CANON_ENFORCE, cannot fail, and may run on
/// any number of threads at once. Work and memory grow linearly with the length of `content`.
[[nodiscard]] HardenedScan scan_hardened(model::ContentKind kind, std::string_view content,
                                         std::span<const model::InterceptorRule> rules);

namespace detail {

/// `scan_hardened` with the switch given instead of read from the environment.
[[nodiscard]] HardenedScan scan_hardened_with(bool canon_enforce, model::ContentKind kind,
                                              std::string_view content,
                                              std::span<const model::InterceptorRule> rules);

}  // namespace detail
}  // namespace velkor::security
