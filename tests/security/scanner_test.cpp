#include "src/security/scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "src/canon/canon.hpp"
#include "src/canon/canon_windows.hpp"
#include "src/canon/fold_text.hpp"
#include "src/detection/scan.hpp"

namespace velkor::security {
namespace {

using model::ContentKind;

constexpr std::string_view kAwsKey = "AKIAQ7XW4MZ2LP9RT3VB";
constexpr std::string_view kAwsBase64 = "QUtJQVE3WFc0TVoyTFA5UlQzVkI=";
constexpr std::string_view kAwsPercentBase64 =
    "%51%55%74%4A%51%56%45%33%57%46%63%30%54%56%6F%79%54%46%41%35%55%6C%51%7A%56%6B%49%3D";
constexpr std::string_view kVelkorKey = "vlk_live_Q8m2Rt5Wx9Kp3Ls7Vb1Nz6Hd";

HardenedScan scan_on(ContentKind kind, std::string_view content,
                     std::span<const model::InterceptorRule> rules = {}) {
  return detail::scan_hardened_with(true, kind, content, rules);
}

// The findings added from canonical forms: those past the plain scan's.
std::vector<model::Finding> canonical(const HardenedScan& result, ContentKind kind,
                               std::string_view content,
                               std::span<const model::InterceptorRule> rules = {}) {
  const auto plain = detection::scan(kind, content, rules);
  EXPECT_GE(result.findings.size(), plain.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), result.findings.begin()));
  return {result.findings.begin() + static_cast<std::ptrdiff_t>(plain.size()),
          result.findings.end()};
}

std::string spaced(std::string_view text, std::string_view gap) {
  std::string out;
  for (const char c : text) {
    if (!out.empty()) out += gap;
    out += c;
  }
  return out;
}

std::string filler(std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += "lorem ipsum dolor sit amet ";
  out.resize(bytes);
  return out;
}

TEST(ScanHardened, EmptyContent) {
  EXPECT_EQ(scan_on(ContentKind::Prompt, ""), (HardenedScan{{}, true, false}));
  EXPECT_EQ(scan_on(ContentKind::Diff, ""), (HardenedScan{{}, true, false}));
}

TEST(ScanHardened, PlainKeyIsReportedByThePlainScanOnly) {
  const std::string content =
      "creds: " + std::string(kAwsKey) + " and again " + std::string(kAwsBase64);
  const auto result = scan_on(ContentKind::Prompt, content);
  EXPECT_THAT(canonical(result, ContentKind::Prompt, content), ::testing::IsEmpty());
  EXPECT_FALSE(result.obfuscated);
  EXPECT_FALSE(result.clean);
}

TEST(ScanHardened, ObfuscationClasses) {
  // Velkor key with Cyrillic K (U+041A) and Greek rho (U+03C1) for p.
  std::string look_alike(kVelkorKey);
  look_alike.replace(look_alike.find("Kp"), 2, "\u041A\u03C1");
  struct Case {
    std::string name;
    std::string content;
    std::string rule_name;
    std::string match_text;
    std::string form;
  };
  const Case cases[] = {
      {"zero-width spaces", "key " + spaced(kVelkorKey, "\u200B") + " end", "VELKOR Secret Key",
       std::string(kVelkorKey), "fold"},
      {"spaced out", "key: " + spaced(kVelkorKey, " ") + ". end", "VELKOR Secret Key",
       std::string(kVelkorKey), "despace"},
      {"look-alikes", "key " + look_alike + " end", "VELKOR Secret Key", std::string(kVelkorKey),
       "fold"},
      {"base64", "blob " + std::string(kAwsBase64) + " end", "AWS Access Key", std::string(kAwsKey),
       "base64"},
      {"percent-encoded base64", "q=" + std::string(kAwsPercentBase64), "AWS Access Key",
       std::string(kAwsKey), "url+base64"},
      {"fullwidth", "key \uFF21\uFF2B\uFF29\uFF21Q7XW4MZ2LP9RT3VB end", "AWS Access Key",
       std::string(kAwsKey), "fold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = scan_on(ContentKind::Prompt, c.content);
    const auto added = canonical(result, ContentKind::Prompt, c.content);
    ASSERT_EQ(added.size(), 1U);
    EXPECT_EQ(added[0].rule_name, c.rule_name);
    EXPECT_EQ(added[0].match_text, c.match_text);
    EXPECT_THAT(added[0].description, ::testing::EndsWith(". [obfuscated: " + c.form + "]"));
    EXPECT_TRUE(result.obfuscated);
    EXPECT_FALSE(result.clean);
  }
}

TEST(ScanHardened, DescriptionNamesTheForm) {
  const auto result = scan_on(ContentKind::Prompt, kAwsBase64);
  ASSERT_FALSE(result.findings.empty());
  EXPECT_EQ(result.findings.back(), (model::Finding{"AWS Access Key", std::string(kAwsKey),
                                             "AWS access key ID leaked. [obfuscated: base64]"}));
}

TEST(ScanHardened, OneFindingPerRuleFirstInFormOrder) {
  // A hex-encoded key comes first in the text, but base64 forms are scanned before hex forms.
  const std::string other_key = "AKIAZZ3XW4MZ2LP9RT3V";
  std::string hex;
  for (const char c : other_key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  const std::string content = hex + " then " + std::string(kAwsBase64);
  const auto added = canonical(scan_on(ContentKind::Prompt, content), ContentKind::Prompt, content);
  ASSERT_EQ(added.size(), 1U);
  EXPECT_EQ(added[0].match_text, kAwsKey);

  // Keys in several windows: the first window's.
  const std::string windows = std::string(kAwsBase64) + " " + filler(40000) + hex;
  const auto across =
      canonical(scan_on(ContentKind::Prompt, windows), ContentKind::Prompt, windows);
  ASSERT_EQ(across.size(), 1U);
  EXPECT_EQ(across[0].match_text, kAwsKey);
}

TEST(ScanHardened, EncodedPersonalDataAndTokensAreNotHighConfidence) {
  const std::string content =
      "YWxpY2VAZXhhbXBsZS5jb20= NDExMTExMTExMTExMTExMQ== "
      "dG9rZW49IjlmS3gzUXBMN3ZSMm1aOHdUNWpIMWNONmJZNGRHMHNBIg==";
  EXPECT_THAT(canonical(scan_on(ContentKind::Prompt, content), ContentKind::Prompt, content),
              ::testing::IsEmpty());
}

TEST(ScanHardened, CommandsAndDiffsAreCanonicalisedAsPrompts) {
  const std::string command = "echo " + std::string(kAwsBase64) + " | base64 -d";
  const auto in_command =
      canonical(scan_on(ContentKind::Command, command), ContentKind::Command, command);
  ASSERT_EQ(in_command.size(), 1U);
  EXPECT_EQ(in_command[0].description, "AWS access key ID leaked. [obfuscated: base64]");

  const std::string diff = "--- a/f\n+++ b/" + std::string(kAwsBase64) + "\n@@ -1,2 +1,2 @@\n " +
                           std::string(kAwsBase64) + "\n-" + std::string(kAwsBase64) + "\n+clean\n";
  EXPECT_EQ(scan_on(ContentKind::Diff, diff), (HardenedScan{{}, true, false}));

  const std::string added =
      "--- a/f\n+++ b/f\n@@ -0,0 +1,2 @@\n+first\n+k=" + std::string(kAwsBase64) + "\r\n";
  const auto in_diff = canonical(scan_on(ContentKind::Diff, added), ContentKind::Diff, added);
  ASSERT_EQ(in_diff.size(), 1U);
  EXPECT_EQ(in_diff[0].description, "AWS access key ID leaked. [obfuscated: base64]");
}

TEST(ScanHardened, KeysAroundTheWindowCut) {
  struct Case {
    std::string name;
    std::size_t key_at;
    std::string prefix;  // ends right before key_at
  };
  const Case cases[] = {
      {"inside the overlap", 16000, filler(15999) + " "},
      {"across the first window's end", 16374, filler(16373) + " "},
      {"after a character cut by the window end", 16386, filler(16383) + "\u00E9 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.prefix.size(), c.key_at);
    const std::string content = c.prefix + std::string(kAwsBase64) + " " + filler(600);
    const auto added =
        canonical(scan_on(ContentKind::Prompt, content), ContentKind::Prompt, content);
    ASSERT_EQ(added.size(), 1U);
    EXPECT_EQ(added[0].match_text, kAwsKey);
  }
}

TEST(ScanHardened, ReportedNamesIncludeWorkspaceRules) {
  model::InterceptorRule rule;
  rule.name = "AWS Access Key";
  rule.pattern = "deploy";
  const std::vector<model::InterceptorRule> rules{rule};
  const std::string content = "deploy " + std::string(kAwsBase64);
  const auto result = scan_on(ContentKind::Prompt, content, rules);
  EXPECT_THAT(canonical(result, ContentKind::Prompt, content, rules), ::testing::IsEmpty());
  EXPECT_FALSE(result.obfuscated);
}

// The canonical pass done the long way: every form built as documented and scanned by every
// provider, findings filtered to the high-confidence names and to rules not reported yet.
std::vector<model::Finding> reference_hardened(ContentKind kind, std::string_view content) {
  std::vector<model::Finding> findings = detection::scan(kind, content, {});
  std::vector<std::string> reported;
  for (const auto& f : findings) reported.push_back(f.rule_name);
  std::string source(content);
  if (kind == ContentKind::Diff) {
    source.clear();
    const detection::DetectionContext context(content, {}, kind);
    for (std::size_t i = 0; i < context.segments().size(); ++i) {
      if (i > 0) source += '\n';
      source += context.segments()[i];
    }
  }
  for (const std::string_view window : canon::cut_windows(source)) {
    std::vector<canon::CanonForm> forms;
    const auto push = [&forms](std::string name, std::string text) {
      canon::push_form(forms, canon::MAX_FORMS, canon::MAX_FORM_BYTES, std::move(name), std::move(text));
    };
    push("original", std::string(window));
    push("fold", canon::fold_text(window));
    push("despace", canon::strip_whitespace(window));
    push("fold_despace", canon::strip_whitespace(canon::fold_text(window)));
    const auto first = canon::decode_once(window, canon::MIN_DECODE_LEN);
    for (const auto& d : first) push(std::string(d.label), d.text);
    for (const auto& d : first) {
      for (auto& second : canon::decode_once(d.text, canon::MIN_DECODE_LEN)) {
        push(std::string(d.label) + "+" + std::string(second.label), std::move(second.text));
      }
    }
    for (const auto& form : forms) {
      if (form.name == "original") continue;
      const detection::DetectionContext context(form.text, {}, ContentKind::Prompt);
      for (const auto* provider : detection::registry()) {
        for (auto& f : provider->scan(context)) {
          const bool high = std::find(canon::HIGH_CONFIDENCE_RULES.begin(), canon::HIGH_CONFIDENCE_RULES.end(),
                                      f.rule_name) != canon::HIGH_CONFIDENCE_RULES.end();
          if (!high || std::find(reported.begin(), reported.end(), f.rule_name) != reported.end()) {
            continue;
          }
          reported.push_back(f.rule_name);
          f.description += " [obfuscated: " + form.name + "]";
          findings.push_back(std::move(f));
        }
      }
    }
  }
  return findings;
}

TEST(ScanHardened, SameAsScanningEveryFormInFull) {
  std::string look_alike(kVelkorKey);
  look_alike.replace(look_alike.find("Kp"), 2, "\u041A\u03C1");
  const std::string non_ascii =
      "Прокси проверяет каждый запрос. Größe\u00A0ÄÖÜ «main» 代理在请求离开机器之前检查每个请求。 ";
  std::string long_mixed;
  for (int i = 0; i < 700; ++i) long_mixed += non_ascii;  // several windows
  const std::string pem = "-----BEGIN RSA PRIVATE KEY-----";
  const std::string contents[] = {
      non_ascii,
      non_ascii + spaced(kVelkorKey, "\u00A0") + " " + non_ascii,
      non_ascii + look_alike + " AKIA" + non_ascii,
      "akia " + spaced(kAwsKey, " ") + " " + std::string(kAwsBase64) + " " + spaced(pem, "\u200B"),
      long_mixed + look_alike + long_mixed + std::string(kAwsPercentBase64) + long_mixed + spaced(pem, " "),
      std::string(kAwsKey) + " " + spaced(kAwsKey, "\u3000") + " " + look_alike,
      "\uFF56\uFF4C\uFF4B_live_Q8m2Rt5Wx9Kp3Ls7Vb1Nz6Hd and S\u212AIP",
  };
  std::size_t obfuscated = 0;
  for (const auto& content : contents) {
    SCOPED_TRACE(content.substr(0, 200));
    const auto result = scan_on(ContentKind::Prompt, content);
    EXPECT_EQ(result.findings, reference_hardened(ContentKind::Prompt, content));
    obfuscated += canonical(result, ContentKind::Prompt, content).size();
    const std::string diff = "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-" + content.substr(0, 300) + "\n+" + content +
                             "\n+" + std::string(kVelkorKey).substr(0, 12) + "\n";
    EXPECT_EQ(scan_on(ContentKind::Diff, diff).findings, reference_hardened(ContentKind::Diff, diff));
  }
  EXPECT_GE(obfuscated, 8U);  // the contents do hide keys from the plain scan
}

TEST(ScanHardened, SwitchedOffGivesThePlainScan) {
  const std::string content = "blob " + std::string(kAwsBase64);
  const auto result = detail::scan_hardened_with(false, ContentKind::Prompt, content, {});
  EXPECT_EQ(result.findings, detection::scan(ContentKind::Prompt, content, {}));
  EXPECT_FALSE(result.obfuscated);
  EXPECT_EQ(result.clean, result.findings.empty());
}

// The switch is read from the environment once per process, so each value is tried in a fresh one.
TEST(ScanHardenedDeathTest, CanonEnforceFromTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* value;  // nullptr: unset
    int obfuscated;
  };
  const Case cases[] = {{" Off\n", 0}, {"FALSE", 0}, {"0", 0}, {"no", 1}, {"", 1}, {nullptr, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "<unset>" : c.value);
    EXPECT_EXIT(
        {
          if (c.value == nullptr) {
            unsetenv("CANON_ENFORCE");
          } else {
            setenv("CANON_ENFORCE", c.value, 1);
          }
          const auto result = scan_hardened(ContentKind::Prompt, kAwsBase64, {});
          std::_Exit(result.obfuscated ? 1 : 0);
        },
        ::testing::ExitedWithCode(c.obfuscated), "");
  }
}

}  // namespace
}  // namespace velkor::security
