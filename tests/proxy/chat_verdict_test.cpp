/*
 * Tests the decision table that turns a hardened scan and the workspace rules into a chat action
 * and risk score. It also tests chat_outcome, which maps that verdict onto pass, redact or block.
 * The helpers build findings that carry only a rule name and rules that carry only a name and
 * action.
 */
#include "src/proxy/chat_verdict.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkor::proxy {
namespace {

model::Finding finding(std::string rule_name) {
  return model::Finding{std::move(rule_name), "matched text", "description"};
}

model::InterceptorRule rule(std::string name, std::string action) {
  model::InterceptorRule r;
  r.name = std::move(name);
  r.pattern = "x";
  r.action = std::move(action);
  return r;
}

// clean is derived from the findings list, so a scan built here is never clean while it holds
// findings.
security::HardenedScan scan_of(std::vector<model::Finding> findings, bool obfuscated = false) {
  security::HardenedScan scan;
  scan.clean = findings.empty();
  scan.findings = std::move(findings);
  scan.obfuscated = obfuscated;
  return scan;
}

struct VerdictCase {
  const char* label;
  security::HardenedScan scan;
  std::vector<model::InterceptorRule> rules;
  ChatVerdict verdict;
  ChatOutcome outcome;
};

TEST(ChatVerdict, FollowsTheDecisionTable) {
  // No finding accepts at 0, even when a block rule exists. Any finding redacts at 70 unless a
  // finding name contains 'Destructive' or 'Privilege' (case-sensitive, anywhere), which blocks at
  // 100. A block action on the first rule whose name equals a finding's name blocks at 70; the
  // action is compared ignoring case but not spaces. A scan built with scan_of's flag set blocks
  // without any rule.
  const VerdictCase cases[] = {
      {"no finding", scan_of({}), {rule("AWS Access Key", "block")}, {ChatAction::Accept, 0}, ChatOutcome::Pass},
      {"ordinary finding", scan_of({finding("AWS Access Key")}), {}, {ChatAction::Redact, 70},
       ChatOutcome::Redact},
      {"Destructive in a name", scan_of({finding("PII (Email)"), finding("Destructive File Deletion")}), {},
       {ChatAction::Block, 100}, ChatOutcome::Block},
      {"Privilege inside a name", scan_of({finding("RootPrivileges")}), {}, {ChatAction::Block, 100},
       ChatOutcome::Block},
      {"the words are case-sensitive", scan_of({finding("privilege destructive")}), {}, {ChatAction::Redact, 70},
       ChatOutcome::Redact},
      {"rule action BLOCK", scan_of({finding("AWS Access Key")}), {rule("AWS Access Key", "BLOCK")},
       {ChatAction::Block, 70}, ChatOutcome::Block},
      {"rule action in mixed case", scan_of({finding("Mine")}), {rule("Mine", "bLoCk")}, {ChatAction::Block, 70},
       ChatOutcome::Block},
      // U+212A KELVIN SIGN lower-cases to "k" under the full Unicode mapping.
      {"rule action with the Kelvin sign", scan_of({finding("Mine")}), {rule("Mine", "BLOC\u212A")},
       {ChatAction::Block, 70}, ChatOutcome::Block},
      {"rule action redact", scan_of({finding("Mine")}), {rule("Mine", "redact")}, {ChatAction::Redact, 70},
       ChatOutcome::Redact},
      {"empty rule action", scan_of({finding("Mine")}), {rule("Mine", "")}, {ChatAction::Redact, 70},
       ChatOutcome::Redact},
      {"action with surrounding space", scan_of({finding("Mine")}), {rule("Mine", " block")},
       {ChatAction::Redact, 70}, ChatOutcome::Redact},
      {"only the first rule of a name counts", scan_of({finding("Mine")}),
       {rule("Mine", "warn"), rule("Mine", "block")}, {ChatAction::Redact, 70}, ChatOutcome::Redact},
      {"rule names compare case-sensitively", scan_of({finding("AWS Access Key")}),
       {rule("aws access key", "block")}, {ChatAction::Redact, 70}, ChatOutcome::Redact},
      {"a later finding's rule blocks", scan_of({finding("AWS Access Key"), finding("Mine")}),
       {rule("Other", "block"), rule("AWS Access Key", "warn"), rule("Mine", "Block")}, {ChatAction::Block, 70},
       ChatOutcome::Block},
      {"obfuscated", scan_of({finding("AWS Access Key")}, true), {}, {ChatAction::Block, 70}, ChatOutcome::Block},
      {"obfuscated and Privilege", scan_of({finding("Privilege Escalation")}, true), {}, {ChatAction::Block, 100},
       ChatOutcome::Block},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // chat_outcome takes the scan as well as the verdict, and in every case here it gives Block
    // exactly when the action is Block, and Pass for Accept.
    const ChatVerdict verdict = chat_verdict(c.scan, c.rules);
    EXPECT_EQ(verdict.action, c.verdict.action);
    EXPECT_EQ(verdict.risk_score, c.verdict.risk_score);
    EXPECT_EQ(chat_outcome(verdict, c.scan), c.outcome);
  }
}

}  // namespace
}  // namespace velkor::proxy
