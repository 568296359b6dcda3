#include "src/security/scanner.hpp"

#include <algorithm>
#include <string>

#include "src/detection/context.hpp"
#include "src/detection/scan.hpp"
#include "src/canon/canon_enforce.hpp"
#include "src/canon/canon_forms.hpp"
#include "src/canon/canon_windows.hpp"
#include "src/security/high_confidence_scan.hpp"

namespace velkor::security {

namespace {

using detection::ContentKind;

// The index of `rule_name` in HIGH_CONFIDENCE_RULES, or HIGH_CONFIDENCE_RULES.size().
std::size_t high_confidence_index(std::string_view rule_name) {
  return static_cast<std::size_t>(
      std::find(HIGH_CONFIDENCE_RULES.begin(), HIGH_CONFIDENCE_RULES.end(), rule_name) -
      HIGH_CONFIDENCE_RULES.begin());
}

// The text whose forms are scanned: the content, or the added lines of a diff (the context's
// segments) joined by '\n'.
std::string_view canonical_source(const detection::DetectionContext& context, std::string& storage) {
  if (context.kind() != ContentKind::Diff) return context.content();
  std::size_t total = 0;
  for (const std::string_view line : context.segments()) total += line.size() + 1;
  storage.reserve(total);  // one allocation, not a doubling copy after copy
  bool first = true;
  for (const std::string_view line : context.segments()) {
    if (!first) storage.push_back('\n');
    storage.append(line);
    first = false;
  }
  return storage;
}

class CanonicalPass {
 public:
  explicit CanonicalPass(const std::vector<Finding>& base) {
    for (const auto& finding : base) note_reported(finding.rule_name);
  }

  // Scans every form of `window` but the unchanged one, adding the high-confidence findings of
  // rules not reported yet.
  void scan_window(std::string_view window, std::vector<Finding>& out) {
    const auto forms = window_forms(window);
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

}  // namespace

namespace detail {

HardenedScan scan_hardened_with(bool canon_enforce, ContentKind kind, std::string_view content,
                                std::span<const db::InterceptorRule> rules) {
  HardenedScan result;
  const detection::DetectionContext context(content, rules, kind);
  result.findings = detection::scan(context);
  const std::size_t plain_count = result.findings.size();
  if (canon_enforce) {
    CanonicalPass pass(result.findings);
    std::string storage;
    const std::string_view source = canonical_source(context, storage);
    for (const std::string_view window : cut_windows(source)) {
      if (pass.exhausted()) break;
      pass.scan_window(window, result.findings);
    }
  }
  result.obfuscated = result.findings.size() > plain_count;
  result.clean = result.findings.empty();
  return result;
}

}  // namespace detail

HardenedScan scan_hardened(ContentKind kind, std::string_view content,
                           std::span<const db::InterceptorRule> rules) {
  return detail::scan_hardened_with(canon_enforce_enabled(), kind, content, rules);
}

}  // namespace velkor::security
