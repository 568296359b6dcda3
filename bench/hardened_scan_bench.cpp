// Throughput of scan_hardened beside the plain scan on the same texts: prose and code at three
// sizes (to show the cost is linear in the length), a prompt that is mostly base64 and one full of
// non-ASCII text. The first three are the plain scan benchmark's texts; all are deterministic.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan_texts.hpp"
#include "src/detection/scan.hpp"
#include "src/security/scanner.hpp"

namespace {

using velkor::model::ContentKind;

std::string non_ascii(std::size_t bytes) {
  static constexpr std::string_view kSentences[] = {
      "Der Proxy prüft jede Anfrage, bevor sie die Maschine verlässt. ",
      "Прокси проверяет каждый запрос перед отправкой модели. ",
      "Ο διακομιστής ελέγχει κάθε αίτημα πριν φύγει από τον υπολογιστή. ",
      "代理在请求离开机器之前检查每个请求。",
      "プロキシは送信前にすべてのリクエストを確認します。",
      "Ça marche très bien, merci beaucoup ! ",
      "结果 😀 看起来不错 🚀 ",
      "El código está en la rama «main», ¿verdad? ",
  };
  velkor::bench::Lcg rng(5);
  std::string out;
  out.reserve(bytes + 128);
  while (out.size() < bytes) {
    out += kSentences[rng.below(std::size(kSentences))];
    if (rng.below(6) == 0) out += '\n';
  }
  // Cut at a character boundary.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0U) == 0x80U) --end;
  out.resize(end);
  return out;
}

std::string text_for(int kind, std::size_t bytes) {
  switch (kind) {
    case 0:
      return velkor::bench::prose(bytes);
    case 1:
      return velkor::bench::source_code(bytes);
    case 2:
      return velkor::bench::base64_heavy(bytes);
    default:
      return non_ascii(bytes);
  }
}

constexpr const char* kTextNames[] = {"prose", "code", "base64", "non_ascii"};

// Times `scan(text)` on the text named by the first argument, cut to the second argument's bytes. Both
// benchmarks below run through here, so the hardened / plain ratio compares like with like.
template <typename Scan>
void run_scan(benchmark::State& state, Scan scan) {
  const int kind = static_cast<int>(state.range(0));
  const std::string text = text_for(kind, static_cast<std::size_t>(state.range(1)));
  state.SetLabel(kTextNames[kind]);
  for (auto _ : state) {
    auto result = scan(text);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_Hardened(benchmark::State& state) {
  run_scan(state, [](std::string_view text) {
    return velkor::security::scan_hardened(ContentKind::Prompt, text, {});
  });
}

void BM_Plain(benchmark::State& state) {
  run_scan(state, [](std::string_view text) { return velkor::detection::scan(ContentKind::Prompt, text, {}); });
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const int kind : {0, 1}) {
    for (const std::int64_t bytes : {64 << 10, 512 << 10, 2 << 20}) b->Args({kind, bytes});
  }
  for (const int kind : {2, 3}) b->Args({kind, 2 << 20});
  b->ArgNames({"text", "bytes"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Hardened)->Apply(sizes);
BENCHMARK(BM_Plain)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
