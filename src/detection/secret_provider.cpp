#include "src/detection/secret_provider.hpp"

#include <string>
#include <tuple>

#include "src/detection/entropy_pass.hpp"
#include "src/detection/overlap_index.hpp"
#include "src/detection/secret_rules.hpp"

namespace velkor::detection {

std::vector<model::Finding> SecretProvider::scan(const DetectionContext& context) const {
  if (context.kind() == model::ContentKind::Command) {
    return {};
  }
  const auto& rules = secret_rules();
  std::ignore = secret_set();  // built before the single patterns; used through builtin_hits
  const auto& regexes = secret_regexes();
  const bool diff = context.kind() == model::ContentKind::Diff;

  std::vector<model::Finding> findings;
  detail::OverlapIndex overlaps(context.content().size());
  const std::vector<std::string_view>& segments = context.segments();
  // A segment in which the set saw a secret row gives at least one finding: room for those is made
  // at once (a diff of many keys would otherwise copy its findings at every doubling).
  constexpr std::uint32_t kRows = (std::uint32_t{1} << kSecretRuleCount) - 1U;
  std::size_t segments_with_rows = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    segments_with_rows += (context.builtin_hits(s) & kRows) != 0 ? 1 : 0;
  }
  findings.reserve(segments_with_rows);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const std::uint32_t hits = context.builtin_hits(s);
    for (std::size_t row = 0; row < kSecretRuleCount; ++row) {
      if ((hits & (std::uint32_t{1} << row)) == 0) {
        continue;
      }
      const std::optional<std::string_view> match = regexes[row].find(segments[s]);
      if (!match) {
        continue;
      }
      std::string description;
      description.reserve((diff ? kDiffSecretPrefix.size() : 0) + rules[row].description.size());
      if (diff) description += kDiffSecretPrefix;
      description += rules[row].description;
      findings.push_back(model::Finding{std::string(rules[row].name), std::string(*match),
                                           std::move(description)});
    }
    detail::entropy_pass(segments[s], findings, overlaps);
  }
  return findings;
}

}  // namespace velkor::detection
