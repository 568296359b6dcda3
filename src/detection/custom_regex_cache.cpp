#include "src/detection/custom_regex_cache.hpp"

namespace velkor::detection {

const platform::Regex* CustomRegexCache::lookup(std::string_view pattern) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto it = entries_.find(pattern); it != entries_.end()) {
    return it->second.get();
  }
  auto compiled = platform::Regex::compile(pattern);
  std::unique_ptr<const platform::Regex> value;
  if (compiled) {
    value = std::make_unique<const platform::Regex>(std::move(*compiled));
  }
  const platform::Regex* handle = value.get();
  entries_.emplace(std::string(pattern), std::move(value));
  return handle;
}

std::size_t CustomRegexCache::size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

CustomRegexCache& custom_regex_cache() {
  static CustomRegexCache* const cache = new CustomRegexCache;
  return *cache;
}

}  // namespace velkor::detection
