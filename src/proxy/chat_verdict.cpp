/*
 * Turns a hardened scan, together with the rule copy it was scanned with, into an action and a
 * risk score. chat_outcome then takes that verdict and the same scan and maps them to pass, redact
 * or block.
 */
#include "src/proxy/chat_verdict.hpp"

#include <string>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include "src/proxy/dangerous_finding.hpp"

namespace velkor::proxy {
namespace {

// Full Unicode lower-case mapping (root locale), so that for example "BLOC" followed by the Kelvin sign
// U+212A also reads as "block".
bool is_block_action(std::string_view action) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(action.data(), static_cast<int32_t>(action.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered == "block";
}

}  // namespace

ChatVerdict chat_verdict(const security::HardenedScan& scan, const std::vector<model::InterceptorRule>& rules) {
  if (scan.findings.empty()) return ChatVerdict{ChatAction::Accept, 0};

  ChatVerdict verdict = has_dangerous_finding(scan.findings) ? ChatVerdict{ChatAction::Block, 100}
                                                              : ChatVerdict{ChatAction::Redact, 70};

  for (const auto& finding : scan.findings) {
    const model::InterceptorRule* first = nullptr;
    for (const auto& rule : rules) {
      if (rule.name == finding.rule_name) {
        first = &rule;
        break;
      }
    }
    // Only the first rule with that name is consulted. A non-block action on it ends the search
    // for this finding only, and later findings are still checked.
    if (first != nullptr && is_block_action(first->action)) {
      verdict.action = ChatAction::Block;
      break;
    }
  }

  if (scan.obfuscated) verdict.action = ChatAction::Block;
  return verdict;
}

ChatOutcome chat_outcome(const ChatVerdict& verdict, const security::HardenedScan& scan) {
  if (verdict.action == ChatAction::Redact) return ChatOutcome::Redact;
  // Outside Redact the verdict's action is not read, and scan.clean alone chooses Pass or Block.
  return scan.clean ? ChatOutcome::Pass : ChatOutcome::Block;
}

}  // namespace velkor::proxy
