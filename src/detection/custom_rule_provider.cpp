#include "src/detection/custom_rule_provider.hpp"

#include <string>
#include <unordered_map>

#include "src/detection/custom_regex_cache.hpp"

namespace velkor::detection {

std::vector<model::Finding> CustomRuleProvider::scan(const DetectionContext& context) const {
  const auto rules = context.rules();
  if (rules.empty()) {
    return {};
  }
  const CompiledRules compiled = custom_regex_cache().lookup_rules(rules);
  const RuleGate* const gate = compiled.gate.get();

  // Per rule, the set index of its pattern (-1 when it does not compile).
  std::vector<int> member(rules.size(), -1);
  if (gate != nullptr) {
    std::unordered_map<const regex::Regex*, int> index;
    for (std::size_t i = 0; i < gate->members.size(); ++i) {
      index.emplace(gate->members[i], static_cast<int>(i));
    }
    for (std::size_t r = 0; r < rules.size(); ++r) {
      if (compiled.regexes[r] != nullptr) {
        member[r] = index.at(compiled.regexes[r]);
      }
    }
  }

  std::vector<model::Finding> findings;
  std::vector<int> hits;
  std::vector<bool> may_match(gate == nullptr ? 0 : gate->members.size());
  for (const std::string_view segment : context.segments()) {
    // The set answers for every pattern at once whether it matches anywhere in the segment, as the
    // pattern alone would; without an answer (no set, or RE2 out of memory) every pattern searches.
    const bool gated = gate != nullptr && gate->set.match(segment, hits).has_value();
    if (gated) {
      std::fill(may_match.begin(), may_match.end(), false);
      for (const int hit : hits) {
        may_match[static_cast<std::size_t>(hit)] = true;
      }
    }
    for (std::size_t r = 0; r < rules.size(); ++r) {
      const regex::Regex* regex = compiled.regexes[r];
      if (regex == nullptr || (gated && !may_match[static_cast<std::size_t>(member[r])])) {
        continue;
      }
      if (const auto match = regex->find(segment)) {
        const model::InterceptorRule& rule = rules[r];
        findings.push_back(model::Finding{rule.name, std::string(*match),
                                             std::string(kCustomRulePrefix) + rule.action});
      }
    }
  }
  return findings;
}

}  // namespace velkor::detection
