#pragma once
// CustomRuleProvider: the workspace's own rules.

#include <string_view>
#include <vector>

#include "src/detection/provider.hpp"

namespace velkor::detection {

/// The prefix of a workspace rule finding's description; the rule's `action` follows it.
inline constexpr std::string_view kCustomRulePrefix = "Custom Rule Match: ";

/// Fourth provider of the registry, named "custom"; reports for every kind. For each segment in
/// order, and for each rule in list order (whatever its `enabled` or `environment`): a pattern that
/// does not compile is skipped silently; otherwise its first match in the segment, if any, gives
/// {rule.name, the matched text (possibly empty), kCustomRulePrefix + rule.action}. So at most one
/// finding per rule per segment. With no rules it returns at once. Stateless.
///
/// The rules' patterns are looked up in `custom_regex_cache` once per scan (`lookup_rules`, one
/// taking of its lock), and one pass of the rule list's gate over each segment picks the patterns
/// that match there at all; only those search for their first match. The findings are the same as
/// searching with every pattern.
class CustomRuleProvider final : public DetectionProvider {
 public:
  [[nodiscard]] std::string_view name() const override { return "custom"; }
  [[nodiscard]] std::vector<model::Finding> scan(const DetectionContext& context) const override;
};

}  // namespace velkor::detection
