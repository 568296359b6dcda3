#pragma once
// The process-wide cache of compiled workspace patterns.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/regex/regex.hpp"
#include "src/regex/regex_set.hpp"
#include "src/model/db.hpp"

namespace velkor::detection {

/// One multi-pattern set over the distinct compiled patterns of a rule list: one pass over a segment
/// tells which of them can match there, so the others need no search. `members[i]` is the compiled
/// pattern behind set index i. Immutable; shared between scans.
struct RuleGate {
  regex::RegexSet set;
  std::vector<const regex::Regex*> members;
};

/// The compiled patterns of a rule list, as `CustomRegexCache::lookup_rules` gives them.
struct CompiledRules {
  /// Per rule, in list order: its compiled pattern, or nullptr when the text does not compile.
  std::vector<const regex::Regex*> regexes;
  /// The gate over the distinct compiled patterns; null when there is none (no compiled pattern, or
  /// RE2 could not build the set), and then every compiled pattern has to be searched.
  std::shared_ptr<const RuleGate> gate;
};

/// Workspace pattern texts (compared byte for byte) mapped to their compiled form or to the mark
/// that they do not compile. Entries are only ever added, never removed or replaced, so each
/// distinct text is compiled at most once per process and every handle stays valid until the
/// process ends. One mutex guards the map: `lookup` holds it for the lookup and, on a miss, for the
/// compilation and the insertion; matching happens outside it, on the handle.
///
/// Beside the map, under the same mutex, the cache keeps the gates of the last few rule lists
/// (`kGateMemory`), keyed by their distinct compiled patterns: a rule list changes only when the
/// workspace rules do, so a gate is built once per list and then shared.
class CustomRegexCache {
 public:
  /// How many gates are kept; the least recently used goes first.
  static constexpr std::size_t kGateMemory = 8;

  CustomRegexCache() = default;
  CustomRegexCache(const CustomRegexCache&) = delete;
  CustomRegexCache& operator=(const CustomRegexCache&) = delete;

  /// The compiled form of `pattern`, compiling and storing it on the first request; nullptr when
  /// the text does not compile (bad syntax, look-around, back-references, beyond RE2's limits),
  /// which is remembered as well and never reported. The pointer is shared by all callers and
  /// valid for the life of the cache. Thread-safe.
  [[nodiscard]] const regex::Regex* lookup(std::string_view pattern);

  /// `lookup` of every rule's `pattern`, under one taking of the lock, and the gate for the distinct
  /// compiled patterns among them (built on first use, while the lock is held). Thread-safe.
  [[nodiscard]] CompiledRules lookup_rules(std::span<const model::InterceptorRule> rules);

  /// The number of distinct pattern texts stored, compiled or not. Thread-safe.
  [[nodiscard]] std::size_t size() const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };

  // `lookup` with the lock held.
  [[nodiscard]] const regex::Regex* lookup_locked(std::string_view pattern);
  // The gate for `members` (distinct, non-null), with the lock held.
  [[nodiscard]] std::shared_ptr<const RuleGate> gate_locked(std::vector<const regex::Regex*> members);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<const regex::Regex>, TextHash, std::equal_to<>>
      entries_;
  // Most recently used first; a null gate remembers a set that RE2 could not build.
  std::vector<std::pair<std::vector<const regex::Regex*>, std::shared_ptr<const RuleGate>>> gates_;
};

/// The process-wide cache, created empty on the first call (thread-safely) and never destroyed.
[[nodiscard]] CustomRegexCache& custom_regex_cache();

}  // namespace velkor::detection
