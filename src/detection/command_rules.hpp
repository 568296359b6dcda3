#pragma once
// The five built-in rules for dangerous shell commands.

#include <array>
#include <cstddef>
#include <string_view>

#include "src/regex/regex.hpp"

namespace velkor::detection {

/// One built-in command rule: three constant texts.
struct CommandRule {
  std::string_view name;         ///< the `rule_name` of its finding
  std::string_view pattern;      ///< the regular expression (all five are case-insensitive)
  std::string_view description;  ///< the `description` of its finding
};

/// A rule with its compiled pattern.
struct CompiledCommandRule {
  CommandRule rule;
  regex::Regex regex;
};

inline constexpr std::size_t kCommandRuleCount = 5;

/// The five rules in their fixed order (Destructive File Deletion, Privilege Escalation, Raw Disk
/// Write, Insecure Permission Grant, Unsafe Pipeline Execution), each with its compiled pattern.
/// Built on the first call, thread-safely (a concurrent caller waits); the same immutable table
/// afterwards. A pattern that does not compile ends the process with "valid command pattern: <error>".
[[nodiscard]] const std::array<CompiledCommandRule, kCommandRuleCount>& command_rules();

}  // namespace velkor::detection
