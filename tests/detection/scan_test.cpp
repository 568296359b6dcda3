/*
 * Checks the whole scan. The registry holds four providers in a fixed order, and scan concatenates
 * their findings in that order, whatever the positions of the matches in the text. The content
 * kind decides which providers report. Workspace rules are applied even when they are marked
 * disabled.
 */
#include "src/detection/scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkor::detection {
namespace {

std::vector<std::string> rule_names(const std::vector<model::Finding>& findings) {
  std::vector<std::string> names;
  for (const auto& f : findings) {
    names.push_back(f.rule_name);
  }
  return names;
}

model::InterceptorRule workspace_rule(std::string name, std::string pattern) {
  model::InterceptorRule r;
  r.name = std::move(name);
  r.pattern = std::move(pattern);
  r.action = "block";
  // Setting the flag to false shows that scan ignores it.
  r.enabled = false;  // applied all the same
  return r;
}

TEST(Registry, FourProvidersInFixedOrder) {
  const auto& providers = registry();
  ASSERT_EQ(providers.size(), 4U);
  EXPECT_EQ(providers[0]->name(), "secret");
  EXPECT_EQ(providers[1]->name(), "pii");
  EXPECT_EQ(providers[2]->name(), "command");
  EXPECT_EQ(providers[3]->name(), "custom");
  // Each call returns the same registry object.
  EXPECT_EQ(&registry(), &providers);
}

TEST(Scan, EmptyPromptGivesNothing) {
  EXPECT_TRUE(scan(model::ContentKind::Prompt, "", {}).empty());
}

TEST(Scan, FindingsComeInProviderOrderWhateverTheirPositions) {
  const std::vector<model::InterceptorRule> rules{workspace_rule("Codename", "falcon"),
                                               workspace_rule("Key", "vlk_live")};
  const std::string key = "vlk_" + std::string("live_") + "aB3xK9pQaB3xK9pQaB3xK9pQ";
  const std::string prompt = "falcon a@example.org " + key;
  // The secret appears last in the prompt but its finding comes first, because providers, not
  // positions, order the list.
  EXPECT_EQ(rule_names(scan(model::ContentKind::Prompt, prompt, rules)),
            (std::vector<std::string>{"VELKOR Secret Key", "PII (Email)", "Codename", "Key"}));
  // The same text as a command: secret and personal-data providers stay silent.
  EXPECT_EQ(rule_names(scan(model::ContentKind::Command, "sudo rm -rf / falcon " + key, rules)),
            (std::vector<std::string>{"Destructive File Deletion", "Privilege Escalation", "Codename", "Key"}));
  // A diff reports only what its added lines hold.
  const std::string diff = "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-" + key + "\n a@example.org\n+falcon\n";
  // The key is on a removed line and the address on a context line, so only "+falcon" reports.
  EXPECT_EQ(rule_names(scan(model::ContentKind::Diff, diff, rules)), (std::vector<std::string>{"Codename"}));
}

}  // namespace
}  // namespace velkor::detection
