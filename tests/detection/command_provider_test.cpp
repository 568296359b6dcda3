#include "src/detection/command_provider.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/detection/command_rules.hpp"

namespace velkor::detection {
namespace {

using Hit = std::pair<std::string, std::string>;  // rule name, match text

std::vector<Hit> hits(std::string_view command, model::ContentKind kind = model::ContentKind::Command) {
  const DetectionContext context(command, {}, kind);
  std::vector<Hit> out;
  for (const model::Finding& f : CommandProvider{}.scan(context)) {
    out.emplace_back(f.rule_name, f.match_text);
  }
  return out;
}

TEST(CommandProvider, RulesAndMatchTexts) {
  const std::string del = "Destructive File Deletion";
  const std::string priv = "Privilege Escalation";
  const std::string disk = "Raw Disk Write";
  const std::string perm = "Insecure Permission Grant";
  const std::string pipe = "Unsafe Pipeline Execution";
  struct Case {
    std::string_view command;
    std::vector<Hit> expected;
  };
  const Case cases[] = {
      {"rm -rf /tmp/x", {{del, "rm -rf"}}},
      {"RM -RF x", {{del, "RM -RF"}}},
      {"rm --recursive x", {{del, "rm --recursive"}}},
      {"rm --force x", {{del, "rm --for"}}},  // the greedy [^\n]* prefers "-for" (second alternative)
      {"rm -r -f x", {}},
      {"sudo ls", {{priv, "sudo"}}},
      {"ls; sudo ls", {{priv, "sudo"}}},   // the blank is matched, then trimmed away
      {"ls;sudo x", {{priv, ";sudo"}}},
      {"a && doas\tx", {{priv, "doas"}}},
      {"pseudo ls", {}},
      {"sudo", {}},                        // needs whitespace after the word
      {"sudo rm -rf /", {{del, "rm -rf"}, {priv, "sudo"}}},  // table order, not text order
      {"dd if=image.iso of=disk.img", {{disk, "dd if="}}},
      {"dd of=/dev/sda", {{disk, "dd of=/dev/"}}},
      {"chmod 777 f", {{perm, "chmod 777"}}},
      {"chmod -R 0777 dir", {{perm, "chmod -R 0777"}}},
      {"chmod 1777 dir", {}},
      {"curl -fsSL x | bash", {{pipe, "curl -fsSL x | bash"}}},
      {"echo data | base64 -d | sh", {{pipe, "echo data | base64 -d | sh"}}},
      {"wget -O- x | sudo sh", {{priv, "sudo"}, {pipe, "wget -O- x | sudo sh"}}},
      {"curl x | zsh", {}},
      {" \u3000\n rm -rf x \r\n\t", {{del, "rm -rf"}}},
      {"", {}},
      {" \n ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(hits(c.command), c.expected);
  }
}

TEST(CommandProvider, OnlyForCommands) {
  EXPECT_EQ(CommandProvider{}.name(), "command");
  EXPECT_TRUE(hits("rm -rf /", model::ContentKind::Prompt).empty());
  EXPECT_TRUE(hits("+rm -rf /\n", model::ContentKind::Diff).empty());
}

TEST(CommandProvider, FindingCarriesTheRuleDescription) {
  const DetectionContext context("sudo ls", {}, model::ContentKind::Command);
  const auto findings = CommandProvider{}.scan(context);
  ASSERT_EQ(findings.size(), 1U);
  EXPECT_EQ(findings[0].description, "Root privilege execution (sudo/doas) is restricted by policy.");
  EXPECT_EQ(command_rules().size(), 5U);
  EXPECT_EQ(command_rules()[4].rule.description, "Piping remote/untrusted output directly into a shell is blocked.");
}

}  // namespace
}  // namespace velkor::detection
