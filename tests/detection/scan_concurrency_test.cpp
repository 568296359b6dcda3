#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "src/detection/command_rules.hpp"
#include "src/detection/custom_regex_cache.hpp"
#include "src/detection/scan.hpp"
#include "src/detection/secret_rules.hpp"

namespace velkor::detection {
namespace {

// Many threads scan at once, each with workspace rules, from a cold start: the built-in tables are
// built once and every thread gets the same findings as a lone scan.
TEST(ScanConcurrency, ManyThreadsWithWorkspaceRules) {
  std::vector<model::InterceptorRule> rules;
  for (int i = 0; i < 40; ++i) {
    model::InterceptorRule r;
    r.name = "rule " + std::to_string(i);
    r.pattern = i % 10 == 9 ? "(?=bad" + std::to_string(i) + ")" : "concurrent-word-" + std::to_string(i % 7);
    r.action = "block";
    rules.push_back(std::move(r));
  }
  const std::string key = "vlk_" + std::string("test_") + "Zx8Qm2Lr5Vt9Kp3Wn7Hb4Jd6";
  const std::string prompt = "concurrent-word-3 " + key + " a@example.org 4111 1111 1111 1111.";
  const std::string diff = "+concurrent-word-1\n+" + key + "\n";

  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::atomic<bool> go{false};
  std::vector<std::vector<model::Finding>> prompt_results(kThreads);
  std::vector<std::vector<model::Finding>> diff_results(kThreads);
  std::vector<const void*> tables(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      tables[t] = &secret_set();
      for (int round = 0; round < kRounds; ++round) {
        prompt_results[t] = scan(model::ContentKind::Prompt, prompt, rules);
        diff_results[t] = scan(model::ContentKind::Diff, diff, rules);
        std::ignore = scan(model::ContentKind::Command, "sudo rm -rf /", rules);
      }
    });
  }
  go.store(true);
  for (auto& thread : threads) {
    thread.join();
  }
  const auto lone_prompt = scan(model::ContentKind::Prompt, prompt, rules);
  ASSERT_EQ(lone_prompt.size(), 9U);  // key, e-mail, card, and rules 3, 10, 17, 24, 31, 38
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(prompt_results[t], lone_prompt);
    EXPECT_EQ(diff_results[t], scan(model::ContentKind::Diff, diff, rules));
    EXPECT_EQ(tables[t], &secret_set());
  }
  // Seven good pattern texts and four bad ones: one cache entry each.
  EXPECT_GE(custom_regex_cache().size(), 11U);
}

}  // namespace
}  // namespace velkor::detection
