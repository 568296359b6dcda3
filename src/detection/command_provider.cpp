/*
 * Scans command content with the built-in command rules and reports one finding for each rule that
 * matches, in table order; any other content kind gives no findings.
 */
#include "src/detection/command_provider.hpp"

#include <string>

#include "src/detection/command_rules.hpp"
#include "src/text/white_space.hpp"

namespace velkor::detection {

std::vector<model::Finding> CommandProvider::scan(const DetectionContext& context) const {
  if (context.kind() != model::ContentKind::Command) {
    return {};
  }
  const std::string_view command = text::trim_white_space(context.content());
  std::vector<model::Finding> findings;
  for (const CompiledCommandRule& entry : command_rules()) {
    if (const auto match = entry.regex.find(command)) {
      // Each rule reports only its first match, trimmed again because a pattern such as Privilege
      // Escalation's can take a white-space byte before "sudo".
      findings.push_back(model::Finding{std::string(entry.rule.name),
                                           std::string(text::trim_white_space(*match)),
                                           std::string(entry.rule.description)});
    }
  }
  return findings;
}

}  // namespace velkor::detection
