#pragma once
// PiiProvider: e-mail addresses and Luhn-valid payment card numbers.

#include <string_view>
#include <vector>

#include "src/detection/provider.hpp"

namespace velkor::detection {

/// Second provider of the registry, named "pii". Reports for Prompt and Diff, nothing for Command.
/// Per segment, in order: the first e-mail address ("PII (Email)"), then every card candidate, left
/// to right, whose ASCII digits (13 to 19 of them) pass the Luhn test ("PII (Credit Card)", match
/// text with its separators as matched). A pattern runs on a segment only if the prefilter set says
/// it matches there. Stateless.
class PiiProvider final : public DetectionProvider {
 public:
  [[nodiscard]] std::string_view name() const override { return "pii"; }
  [[nodiscard]] std::vector<model::Finding> scan(const DetectionContext& context) const override;
};

/// True when the ASCII digits of `candidate` (every other character skipped) number 13 to 19 and
/// pass the Luhn test. "4111 1111 1111 1111" passes; "4111 1111 1111 1112" does not.
[[nodiscard]] bool is_luhn_card_number(std::string_view candidate) noexcept;

}  // namespace velkor::detection
