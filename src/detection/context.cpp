#include "src/detection/context.hpp"

#include <cstring>

#include "src/detection/secret_rules.hpp"

namespace velkor::detection {

namespace detail {

std::vector<std::string_view> added_lines(std::string_view diff) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < diff.size()) {
    const void* nl = std::memchr(diff.data() + pos, '\n', diff.size() - pos);
    const std::size_t end =
        nl == nullptr ? diff.size() : static_cast<std::size_t>(static_cast<const char*>(nl) - diff.data());
    std::string_view line = diff.substr(pos, end - pos);
    // Only a line ended by '\n' loses a '\r' before it.
    if (nl != nullptr && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!line.empty() && line.front() == '+' && line.substr(0, 3) != "+++") {
      lines.push_back(line.substr(1));
    }
    pos = end + 1;
  }
  return lines;
}

}  // namespace detail

DetectionContext::DetectionContext(std::string_view content,
                                   std::span<const db::InterceptorRule> rules, ContentKind kind)
    : content_(content), rules_(rules), kind_(kind) {
  if (kind == ContentKind::Diff) {
    segments_ = detail::added_lines(content);
  } else {
    segments_.push_back(content);
  }
}

std::uint32_t DetectionContext::builtin_hits(std::size_t index) const {
  if (!hits_ready_) {
    const platform::RegexSet& set = secret_set();
    const std::uint32_t all = (std::uint32_t{1} << set.size()) - 1U;
    hits_.assign(segments_.size(), 0U);
    std::vector<int> matched;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
      if (!set.match(segments_[i], matched)) {
        hits_[i] = all;  // no answer from the set: let every single pattern look
        continue;
      }
      for (const int p : matched) {
        hits_[i] |= std::uint32_t{1} << p;
      }
    }
    hits_ready_ = true;
  }
  return hits_[index];
}

}  // namespace velkor::detection
