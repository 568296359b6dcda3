#pragma once
// The process-wide cache of compiled workspace patterns.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "src/platform/regex.hpp"

namespace velkor::detection {

/// Workspace pattern texts (compared byte for byte) mapped to their compiled form or to the mark
/// that they do not compile. Entries are only ever added, never removed or replaced, so each
/// distinct text is compiled at most once per process and every handle stays valid until the
/// process ends. One mutex guards the map: `lookup` holds it for the lookup and, on a miss, for the
/// compilation and the insertion; matching happens outside it, on the handle.
class CustomRegexCache {
 public:
  CustomRegexCache() = default;
  CustomRegexCache(const CustomRegexCache&) = delete;
  CustomRegexCache& operator=(const CustomRegexCache&) = delete;

  /// The compiled form of `pattern`, compiling and storing it on the first request; nullptr when
  /// the text does not compile (bad syntax, look-around, back-references, beyond RE2's limits),
  /// which is remembered as well and never reported. The pointer is shared by all callers and
  /// valid for the life of the cache. Thread-safe.
  [[nodiscard]] const platform::Regex* lookup(std::string_view pattern);

  /// The number of distinct pattern texts stored, compiled or not. Thread-safe.
  [[nodiscard]] std::size_t size() const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<const platform::Regex>, TextHash, std::equal_to<>>
      entries_;
};

/// The process-wide cache, created empty on the first call (thread-safely) and never destroyed.
[[nodiscard]] CustomRegexCache& custom_regex_cache();

}  // namespace velkor::detection
