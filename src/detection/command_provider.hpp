#pragma once
// CommandProvider: the built-in rules for dangerous shell commands.

#include <string_view>
#include <vector>

#include "src/detection/provider.hpp"

namespace velkor::detection {

/// Third provider of the registry, named "command". Reports only for Command. The command is
/// trimmed of White_Space at both ends and matched whole (not cut into lines); each rule of
/// `command_rules` that matches gives one finding, in table order, whose match text is its first
/// match trimmed the same way. "sudo rm -rf /" gives "Destructive File Deletion" ("rm -rf"), then
/// "Privilege Escalation" ("sudo"). Stateless.
class CommandProvider final : public DetectionProvider {
 public:
  [[nodiscard]] std::string_view name() const override { return "command"; }
  [[nodiscard]] std::vector<model::Finding> scan(const DetectionContext& context) const override;
};

}  // namespace velkor::detection
