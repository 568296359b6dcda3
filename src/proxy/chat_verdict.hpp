#pragma once
// The verdict on a scanned chat prompt: pass, redact or block, with the risk score that is audited.

#include <cstdint>
#include <vector>

#include "src/model/db.hpp"
#include "src/security/scanner.hpp"

namespace velkor::proxy {

enum class ChatAction { Accept, Redact, Block };

struct ChatVerdict {
  ChatAction action = ChatAction::Accept;
  std::uint8_t risk_score = 0;  ///< 0, 70 or 100

  friend bool operator==(const ChatVerdict&, const ChatVerdict&) = default;
};

enum class ChatOutcome { Pass, Redact, Block };

/// The verdict for `scan`, taken with the rule copy that was scanned with. In this order:
///   1. no finding: Accept, 0;
///   2. a finding's rule_name contains "Destructive" or "Privilege" (case-sensitive): Block, 100;
///      otherwise Redact, 70;
///   3. for the findings in order, the first rule of `rules` whose name equals the finding's rule_name
///      byte for byte: when its action, lower-cased by the full Unicode mapping, is "block", the action
///      becomes Block (score unchanged) and the search ends; later rules of the same name never count;
///   4. `scan.obfuscated`: the action becomes Block (score unchanged).
/// Reads only the rules' `name` and `action`. Example: one "AWS Access Key" finding and a rule
/// {name "AWS Access Key", action "BLOCK"} give Block, 70.
[[nodiscard]] ChatVerdict chat_verdict(const security::HardenedScan& scan,
                                       const std::vector<model::InterceptorRule>& rules);

/// Redact when the action is Redact; otherwise Pass when the scan is clean, else Block.
[[nodiscard]] ChatOutcome chat_outcome(const ChatVerdict& verdict, const security::HardenedScan& scan);

}  // namespace velkor::proxy
