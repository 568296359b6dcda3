#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "src/security/redact.hpp"
#include "src/security/scanner.hpp"

namespace velkor::security {
namespace {

using model::ContentKind;

// Many threads start scanning at once, so that the first use of the switch, the providers and the
// rule tables happens concurrently; every thread must see the same results as a lone caller.
TEST(ScanHardenedConcurrency, ParallelCallsAgree) {
  const std::vector<std::string> inputs = {
      "blob QUtJQVE3WFc0TVoyTFA5UlQzVkI= end",
      "key v\u200Bl\u200Bk\u200B_live_Q8m2Rt5Wx9Kp3Ls7Vb1Nz6Hd",
      "plain AKIAQ7XW4MZ2LP9RT3VB and alice@example.com",
      std::string(20000, 'x') +
          " %51%55%74%4A%51%56%45%33%57%46%63%30%54%56%6F%79%54%46%41%35%55"
          "%6C%51%7A%56%6B%49%3D",
  };
  // Diffs of several added lines also find the secret rows' literals for all lines in one search.
  const std::string diff =
      "--- a/f\n+++ b/f\n@@ -1 +1,3 @@\n+plain\n+AKIAQ7XW4MZ2LP9RT3VB\n+\u041Aey \u0430lice@example.com\n";
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  std::vector<std::vector<HardenedScan>> seen(kThreads);
  std::vector<std::vector<std::string>> redacted(kThreads);
  std::vector<std::vector<HardenedScan>> diffs(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          for (const auto& input : inputs) {
            auto result = scan_hardened(ContentKind::Prompt, input, {});
            redacted[t].push_back(redact_secrets(input, result.findings));
            seen[t].push_back(std::move(result));
          }
          diffs[t].push_back(scan_hardened(ContentKind::Diff, diff, {}));
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < seen[t].size(); ++i) {
      const auto& input = inputs[i % inputs.size()];
      const auto expected = scan_hardened(ContentKind::Prompt, input, {});
      EXPECT_EQ(seen[t][i], expected);
      EXPECT_EQ(redacted[t][i], redact_secrets(input, expected.findings));
    }
    for (const auto& result : diffs[t]) EXPECT_EQ(result, scan_hardened(ContentKind::Diff, diff, {}));
  }
}

}  // namespace
}  // namespace velkor::security
