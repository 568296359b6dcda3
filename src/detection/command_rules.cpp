/*
 * Holds the five command rules as constant texts and compiles them on first use into a table that
 * lasts as long as the process. A pattern that fails to compile ends the process through
 * fail_built_in.
 */
#include "src/detection/command_rules.hpp"

#include <optional>

#include "src/detection/fatal.hpp"

namespace velkor::detection {
namespace {

// The order here is the order of the findings. Each text is a view of a string literal, so the
// table's texts live for the whole program.
constexpr std::array<CommandRule, kCommandRuleCount> kRules{{
    {"Destructive File Deletion", R"((?i)\brm\b[^\n]*(-[a-z]*r[a-z]*f|-[a-z]*f[a-z]*r|--recursive|--force))",
     "Blocked potentially destructive recursive/forced 'rm' command."},
    {"Privilege Escalation", R"((?i)(^|[\s;&|])(sudo|doas)\s)",
     "Root privilege execution (sudo/doas) is restricted by policy."},
    {"Raw Disk Write", R"((?i)\bdd\b[^\n]*\bof=/dev/|(?i)\bdd\b[^\n]*\bif=)",
     "Blocked dangerous direct disk-writing command (dd)."},
    {"Insecure Permission Grant", R"((?i)\bchmod\b[^\n]*\b0?777\b)",
     "Granting world-writable permissions (777) is insecure and blocked."},
    {"Unsafe Pipeline Execution", R"((?i)(curl|wget|base64|echo|fetch)[^\n]*\|\s*(sudo\s+)?(ba)?sh\b)",
     "Piping remote/untrusted output directly into a shell is blocked."},
}};

regex::Regex compile_or_die(std::string_view pattern) {
  auto compiled = regex::Regex::compile(pattern);
  if (!compiled) {
    // The compiler's error message becomes the text after "valid command pattern: ".
    detail::fail_built_in("valid command pattern", compiled.error().message);
  }
  // The compiled regex is moved out of the result rather than copied.
  return std::move(*compiled);
}

}  // namespace

const std::array<CompiledCommandRule, kCommandRuleCount>& command_rules() {
  // The table is allocated and never deleted, so no destructor runs at exit. Static initialisation
  // builds it once.
  static const auto* const table = new std::array<CompiledCommandRule, kCommandRuleCount>{{
      {kRules[0], compile_or_die(kRules[0].pattern)},
      {kRules[1], compile_or_die(kRules[1].pattern)},
      {kRules[2], compile_or_die(kRules[2].pattern)},
      {kRules[3], compile_or_die(kRules[3].pattern)},
      {kRules[4], compile_or_die(kRules[4].pattern)},
  }};
  return *table;
}

}  // namespace velkor::detection
