#include "src/security/scanner.hpp"

#include <algorithm>
#include <string>

#include "src/detection/context.hpp"
#include "src/detection/scan.hpp"
#include "src/canon/canon_enforce.hpp"
#include "src/canon/canon_forms.hpp"
#include "src/canon/canon_windows.hpp"
#include "src/security/high_confidence_scan.hpp"
#include "src/security/joined_lines.hpp"

namespace velkor::security {

namespace {

using model::ContentKind;

// The index of `rule_name` in HIGH_CONFIDENCE_RULES, or HIGH_CONFIDENCE_RULES.size().
std::size_t high_confidence_index(std::string_view rule_name) {
  return static_cast<std::size_t>(
      std::find(canon::HIGH_CONFIDENCE_RULES.begin(), canon::HIGH_CONFIDENCE_RULES.end(), rule_name) -
      canon::HIGH_CONFIDENCE_RULES.begin());
}

class CanonicalPass {
 public:
  explicit CanonicalPass(const std::vector<model::Finding>& base) {
    for (const auto& finding : base) note_reported(finding.rule_name);
  }

  // Scans every form of `window` but the unchanged one, adding the high-confidence findings of
  // rules not reported yet.
  void scan_window(std::string_view window, std::vector<model::Finding>& out) {
    const auto forms = canon::window_forms(window);
    for (const auto& form : forms) {
      if (exhausted()) return;
      if (form.name == "original") continue;
      for (auto& finding : high_confidence_findings(form.text, unreported_)) {
        note_reported(finding.rule_name);
        finding.description += " [obfuscated: ";
        finding.description += form.name;
        finding.description += ']';
        out.push_back(std::move(finding));
      }
    }
  }

  // True once every high-confidence rule has been reported: no form can add anything then.
  [[nodiscard]] bool exhausted() const { return unreported_.none(); }

 private:
  void note_reported(std::string_view rule_name) {
    const std::size_t index = high_confidence_index(rule_name);
    if (index < unreported_.size()) unreported_.reset(index);
  }

  // Only these rules can still add a finding: high_confidence_findings gives no others.
  HighConfidenceMask unreported_ = HighConfidenceMask().set();  // high-confidence rules not reported yet
};

// Scans the windows of a diff's added lines joined by '\n' (the context's segments), each copied
// out in turn into one buffer: the same windows as cut_windows of the joined text, without
// building the whole of it.
void scan_joined_lines(const detection::DetectionContext& context, CanonicalPass& pass, std::vector<model::Finding>& out) {
  const detail::JoinedLines joined(context.segments());
  std::string bytes;  // the few bytes before a cut, for the boundary test
  const auto floor_boundary = [&](std::size_t pos) { return joined.floor_boundary(pos, bytes); };
  std::string window;
  canon::for_each_window(joined.size(), floor_boundary, [&](std::size_t start, std::size_t end) {
    if (pass.exhausted()) return;
    joined.copy(start, end, window);
    pass.scan_window(window, out);
  });
}

}  // namespace

namespace detail {

HardenedScan scan_hardened_with(bool canon_enforce, ContentKind kind, std::string_view content,
                                std::span<const model::InterceptorRule> rules) {
  HardenedScan result;
  const detection::DetectionContext context(content, rules, kind);
  result.findings = detection::scan(context);
  const std::size_t plain_count = result.findings.size();
  if (canon_enforce) {
    CanonicalPass pass(result.findings);
    if (kind == ContentKind::Diff) {
      scan_joined_lines(context, pass, result.findings);
    } else {
      for (const std::string_view window : canon::cut_windows(content)) {
        if (pass.exhausted()) break;
        pass.scan_window(window, result.findings);
      }
    }
  }
  result.obfuscated = result.findings.size() > plain_count;
  result.clean = result.findings.empty();
  return result;
}

}  // namespace detail

HardenedScan scan_hardened(ContentKind kind, std::string_view content,
                           std::span<const model::InterceptorRule> rules) {
  return detail::scan_hardened_with(canon::canon_enforce_enabled(), kind, content, rules);
}

}  // namespace velkor::security
