/*
 * Holds the process-wide provider list and runs every provider over one context in registry order.
 * Each provider's findings are appended after those of the providers before it.
 */
#include "src/detection/scan.hpp"

#include <iterator>

#include "src/detection/command_provider.hpp"
#include "src/detection/custom_rule_provider.hpp"
#include "src/detection/pii_provider.hpp"
#include "src/detection/secret_provider.hpp"

namespace velkor::detection {

const std::vector<const DetectionProvider*>& registry() {
  // The vector and the providers are heap objects that are never deleted, so the list stays valid
  // for the whole process.
  static const auto* const providers = new std::vector<const DetectionProvider*>{
      new SecretProvider, new PiiProvider, new CommandProvider, new CustomRuleProvider};
  return *providers;
}

std::vector<model::Finding> scan(model::ContentKind kind, std::string_view content,
                                    std::span<const model::InterceptorRule> rules) {
  return scan(DetectionContext(content, rules, kind));
}

std::vector<model::Finding> scan(const DetectionContext& context) {
  std::vector<model::Finding> findings;
  for (const DetectionProvider* provider : registry()) {
    std::vector<model::Finding> found = provider->scan(context);
    // While nothing has been gathered yet, the provider's vector is taken over whole instead of
    // being moved element by element.
    if (findings.empty()) {
      findings = std::move(found);
    } else {
      findings.insert(findings.end(), std::make_move_iterator(found.begin()),
                      std::make_move_iterator(found.end()));
    }
  }
  return findings;
}

}  // namespace velkor::detection
