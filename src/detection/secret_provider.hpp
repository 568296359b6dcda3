#pragma once
// SecretProvider: the built-in secret rules and the high-entropy test.

#include <string_view>
#include <vector>

#include "src/detection/provider.hpp"

namespace velkor::detection {

/// The prefix of a rule finding's description when the content is a diff.
inline constexpr std::string_view kDiffSecretPrefix = "Added code contains secret: ";

/// First provider of the registry, named "secret". Reports for Prompt and Diff, nothing for Command
/// (and then builds no table). Per segment, in order: the rule findings of the rows that match, in
/// table order, one per row (its first match; description prefixed with kDiffSecretPrefix for a
/// diff), then the entropy findings of the segment's tokens in order (see entropy_pass.hpp), which
/// skip any token that overlaps a finding made earlier in the same call. Stateless.
class SecretProvider final : public DetectionProvider {
 public:
  [[nodiscard]] std::string_view name() const override { return "secret"; }
  [[nodiscard]] std::vector<model::Finding> scan(const DetectionContext& context) const override;
};

}  // namespace velkor::detection
