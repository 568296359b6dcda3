/*
 * Compiles each workspace pattern text once and hands out pointers that stay valid, and builds
 * multi-pattern gates over the distinct compiled patterns of a rule list, keeping the most
 * recently used few. lookup_rules takes the mutex once, then calls lookup_locked for each rule and
 * gate_locked for the result; both helpers expect the lock to be held already.
 */
#include "src/detection/custom_regex_cache.hpp"

#include <algorithm>
#include <unordered_set>

namespace velkor::detection {

const regex::Regex* CustomRegexCache::lookup(std::string_view pattern) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return lookup_locked(pattern);
}

const regex::Regex* CustomRegexCache::lookup_locked(std::string_view pattern) {
  if (const auto it = entries_.find(pattern); it != entries_.end()) {
    return it->second.get();
  }
  auto compiled = regex::Regex::compile(pattern);
  std::unique_ptr<const regex::Regex> value;
  if (compiled) {
    value = std::make_unique<const regex::Regex>(std::move(*compiled));
  }
  // The handle is read before value is moved into the map; a failed compile stores null, so that
  // text is never compiled again.
  const regex::Regex* handle = value.get();
  entries_.emplace(std::string(pattern), std::move(value));
  return handle;
}

CompiledRules CustomRegexCache::lookup_rules(std::span<const model::InterceptorRule> rules) {
  CompiledRules compiled;
  compiled.regexes.reserve(rules.size());
  std::vector<const regex::Regex*> members;
  std::unordered_set<const regex::Regex*> seen;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const model::InterceptorRule& rule : rules) {
    const regex::Regex* regex = lookup_locked(rule.pattern);
    compiled.regexes.push_back(regex);
    // Keeps members distinct and in first-seen order, so the same rule list always gives the same
    // gate key: patterns A, B, A give regexes {A, B, A} and members {A, B}.
    if (regex != nullptr && seen.insert(regex).second) {
      members.push_back(regex);
    }
  }
  if (!members.empty()) {
    compiled.gate = gate_locked(std::move(members));
  }
  return compiled;
}

std::shared_ptr<const RuleGate> CustomRegexCache::gate_locked(std::vector<const regex::Regex*> members) {
  const auto hit = std::find_if(gates_.begin(), gates_.end(),
                                [&members](const auto& entry) { return entry.first == members; });
  if (hit != gates_.end()) {
    // Moves the hit to the front, keeping the most-recent-first order that pop_back relies on to
    // drop the least recently used gate.
    std::rotate(gates_.begin(), hit, hit + 1);
    return gates_.front().second;
  }
  std::vector<std::string_view> patterns;
  patterns.reserve(members.size());
  for (const regex::Regex* regex : members) {
    patterns.push_back(regex->pattern());
  }
  std::shared_ptr<const RuleGate> gate;
  if (auto set = regex::RegexSet::compile(patterns)) {
    // Copies members, because they are moved into gates_ below.
    gate = std::make_shared<const RuleGate>(RuleGate{std::move(*set), members});
  }
  if (gates_.size() == kGateMemory) {
    gates_.pop_back();
  }
  gates_.emplace(gates_.begin(), std::move(members), gate);
  return gate;
}

std::size_t CustomRegexCache::size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

CustomRegexCache& custom_regex_cache() {
  // Deliberately leaked, so the cache is never destroyed.
  static CustomRegexCache* const cache = new CustomRegexCache;
  return *cache;
}

}  // namespace velkor::detection
