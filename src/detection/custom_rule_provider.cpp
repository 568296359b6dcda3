#include "src/detection/custom_rule_provider.hpp"

#include <string>

#include "src/detection/custom_regex_cache.hpp"

namespace velkor::detection {

std::vector<security::Finding> CustomRuleProvider::scan(const DetectionContext& context) const {
  const auto rules = context.rules();
  if (rules.empty()) {
    return {};
  }
  CustomRegexCache& cache = custom_regex_cache();
  std::vector<security::Finding> findings;
  for (const std::string_view segment : context.segments()) {
    for (const db::InterceptorRule& rule : rules) {
      const platform::Regex* regex = cache.lookup(rule.pattern);  // the lock is released here
      if (regex == nullptr) {
        continue;
      }
      if (const auto match = regex->find(segment)) {
        findings.push_back(security::Finding{rule.name, std::string(*match),
                                             std::string(kCustomRulePrefix) + rule.action});
      }
    }
  }
  return findings;
}

}  // namespace velkor::detection
