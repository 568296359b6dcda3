/*
 * Finds e-mail addresses and Luhn-checked card numbers in each segment of a prompt or diff. Each
 * regex runs only where the shared set's hit bits say its pattern matches.
 */
#include "src/detection/pii_provider.hpp"

#include <string>

#include "src/detection/pii_patterns.hpp"
#include "src/detection/secret_rules.hpp"

namespace velkor::detection {
namespace {

constexpr std::string_view kEmailName = "PII (Email)";
constexpr std::string_view kEmailDescription =
    "Potential personally identifiable information (email address).";
constexpr std::string_view kCardName = "PII (Credit Card)";
constexpr std::string_view kCardDescription = "Luhn-valid payment card number detected.";

}  // namespace

bool is_luhn_card_number(std::string_view candidate) noexcept {
  // Walk from the right: position 0 is the last digit; odd positions are doubled.
  unsigned sum = 0;
  std::size_t count = 0;
  // Example "4111 1111 1111 1111": the eight even positions add 8, the seven doubled 1s add 14,
  // and the leading 4 (position 15) doubled adds 8. The sum is 30, so it passes.
  for (auto it = candidate.rbegin(); it != candidate.rend(); ++it) {
    // Separators and the bytes of non-ASCII digits are skipped without advancing the position, so
    // spaces and hyphens do not shift which digits are doubled.
    if (*it < '0' || *it > '9') {
      continue;
    }
    unsigned digit = static_cast<unsigned>(*it - '0');
    if (count % 2 == 1) {
      digit *= 2;
      // A doubled digit from 10 to 18 is replaced by its digit sum, which equals subtracting 9 (7
      // doubled is 14, giving 5).
      if (digit >= 10) {
        digit -= 9;
      }
    }
    sum += digit;
    ++count;
  }
  // Only ASCII digits are counted, so a candidate the regex accepted can still fail here.
  return count >= 13 && count <= 19 && sum % 10 == 0;
}

std::vector<model::Finding> PiiProvider::scan(const DetectionContext& context) const {
  if (context.kind() == model::ContentKind::Command) {
    return {};
  }
  std::vector<model::Finding> findings;
  const std::vector<std::string_view>& segments = context.segments();
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const std::uint32_t hits = context.builtin_hits(s);
    if ((hits & (std::uint32_t{1} << kEmailSetIndex)) != 0) {
      // Only the first address of a segment is reported.
      if (const auto match = email_regex().find(segments[s])) {
        findings.push_back(
            model::Finding{std::string(kEmailName), std::string(*match), std::string(kEmailDescription)});
      }
    }
    if ((hits & (std::uint32_t{1} << kCardSetIndex)) != 0) {
      card_candidate_regex().for_each_match(segments[s], [&findings](std::string_view candidate) {
        if (is_luhn_card_number(candidate)) {
          findings.push_back(model::Finding{std::string(kCardName), std::string(candidate),
                                               std::string(kCardDescription)});
        }
      });
    }
  }
  return findings;
}

}  // namespace velkor::detection
