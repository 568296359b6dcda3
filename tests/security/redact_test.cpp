#include "src/security/redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkor::security {
namespace {

Finding finding(std::string rule_name, std::string match_text) {
  return {std::move(rule_name), std::move(match_text), "described"};
}

TEST(RedactionMarker, LabelsFromRuleNames) {
  struct Case {
    std::string rule_name;
    std::string marker;
  };
  const Case cases[] = {
      {"AWS Access Key", "[REDACTED_AWS_ACCESS_KEY]"},
      {"VELKOR Secret Key", "[REDACTED_VELKOR_SECRET_KEY]"},
      {"Generic API Key/Credential", "[REDACTED_GENERIC_API_KEY/CREDENTIAL]"},
      {"High-Entropy Secret", "[REDACTED_HIGH-ENTROPY_SECRET]"},
      {"PII (Email)", "[REDACTED_PII_EMAIL]"},
      {"PII (Credit Card)", "[REDACTED_PII_CREDIT_CARD]"},
      {"stra\u00DFe v1.2", "[REDACTED_STRASSE_V1.2]"},
      {"\u00E9t\u00E9", "[REDACTED_\u00C9T\u00C9]"},
      {"tab\there", "[REDACTED_TAB\tHERE]"},
      {"", "[REDACTED_]"},
      {"note: deploy", "[REDACTED_NOTE_DEPLOY]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule_name);
    EXPECT_EQ(redaction_marker(c.rule_name), c.marker);
  }
}

TEST(RedactSecrets, NothingToReplace) {
  const std::string content = "key AKIAIOSFODNN7EXAMPLE here";
  EXPECT_EQ(redact_secrets(content, {}), content);
  const std::vector<Finding> none = {finding("AWS Access Key", ""), finding("X", "absent")};
  EXPECT_EQ(redact_secrets(content, none), content);
}

TEST(RedactSecrets, ReplacesEveryNonOverlappingOccurrence) {
  const std::vector<Finding> key = {finding("AWS Access Key", "AKIAIOSFODNN7EXAMPLE")};
  EXPECT_EQ(redact_secrets("AKIAIOSFODNN7EXAMPLE, AKIAIOSFODNN7EXAMPLE;AKIAIOSFODNN7EXAMPLE", key),
            "[REDACTED_AWS_ACCESS_KEY], [REDACTED_AWS_ACCESS_KEY];[REDACTED_AWS_ACCESS_KEY]");
  EXPECT_EQ(redact_secrets("aaa", std::vector<Finding>{finding("x", "aa")}), "[REDACTED_X]a");
  // Byte for byte: letter case matters.
  EXPECT_EQ(redact_secrets("Secret secret", std::vector<Finding>{finding("x", "secret")}),
            "Secret [REDACTED_X]");
}

TEST(RedactSecrets, EachFindingWorksOnTheTextTheEarlierOnesLeft) {
  // The same match text twice: only the first rule's marker appears.
  EXPECT_EQ(redact_secrets("tok", std::vector<Finding>{finding("first", "tok"), finding("second", "tok")}),
            "[REDACTED_FIRST]");
  // A later match that overlapped replaced text is replaced only where it still occurs whole.
  EXPECT_EQ(redact_secrets("abcd bcd",
                           std::vector<Finding>{finding("one", "abc"), finding("two", "bcd")}),
            "[REDACTED_ONE]d [REDACTED_TWO]");
  // A later match text inside an earlier marker is rewritten there too.
  EXPECT_EQ(redact_secrets("id AKIAIOSFODNN7EXAMPLE",
                           std::vector<Finding>{finding("AWS Access Key", "AKIAIOSFODNN7EXAMPLE"),
                                                finding("word", "KEY")}),
            "id [REDACTED_AWS_ACCESS_[REDACTED_WORD]]");
}

TEST(RedactSecrets, ObfuscatedMatchTextNotInContentLeavesItAlone) {
  const std::string content = "QUtJQUlPU0ZPRE5ON0VYQU1QTEU=";
  const std::vector<Finding> decoded = {finding("AWS Access Key", "AKIAIOSFODNN7EXAMPLE")};
  EXPECT_EQ(redact_secrets(content, decoded), content);
}

}  // namespace
}  // namespace velkor::security
