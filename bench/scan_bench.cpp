// Throughput of the plain scan over 2 MiB texts, with and without workspace rules.

#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

#include "scan_texts.hpp"
#include "src/detection/scan.hpp"
#include "src/detection/secret_rules.hpp"

namespace {

using velkor::model::ContentKind;

const std::string& text_of(int which) {
  // Built once on first use: all four texts are 2 MiB, indexed in the same order as kNames.
  static const std::string texts[] = {velkor::bench::prose(), velkor::bench::source_code(),
                                      velkor::bench::base64_heavy(), velkor::bench::diff()};
  return texts[which];
}

const char* const kNames[] = {"prose", "code", "base64", "diff"};

void BM_Scan(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool with_rules = state.range(1) != 0;
  const std::string& text = text_of(which);
  // Static, so the fifty rules are built once and shared by every argument pair.
  static const std::vector<velkor::model::InterceptorRule> rules = velkor::bench::workspace_rules();
  // With the second argument at 0 the span is empty, so scan runs with no workspace rules.
  const std::span<const velkor::model::InterceptorRule> used =
      with_rules ? std::span<const velkor::model::InterceptorRule>(rules)
                 : std::span<const velkor::model::InterceptorRule>();
  // Index 3 is the unified diff and is scanned as a diff; the other three texts are scanned as
  // prompts.
  const ContentKind kind = which == 3 ? ContentKind::Diff : ContentKind::Prompt;
  std::size_t findings = 0;
  for (auto _ : state) {
    auto result = velkor::detection::scan(kind, text, used);
    // Keeps the count from the last iteration for the label only; every iteration scans the same
    // text.
    findings = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(std::string(kNames[which]) + (with_rules ? " +50 rules" : "") + ", " +
                 std::to_string(findings) + " findings");
}
BENCHMARK(BM_Scan)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

// The floor: one pass of the prefilter set over the same text.
void BM_SetPass(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  std::vector<int> hits;
  for (auto _ : state) {
    auto ok = velkor::detection::secret_set().match(text, hits);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(kNames[state.range(0)]);
}
// DenseRange(0, 2) runs prose, code and base64; the diff text is not measured here.
BENCHMARK(BM_SetPass)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
