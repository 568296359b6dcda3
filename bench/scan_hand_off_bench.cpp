// What a scan costs in place on an event loop and handed to the compute pool, by text length, to
// choose the length from which the chat and diff routes scan off the loop (kOffLoopScanBytes).
//   BM_ScanInPlace/<bytes>: scan_hardened on the loop's own thread: the time the loop is held.
//   BM_ScanOnComputePool/<bytes>: a coroutine on a one-thread io_context awaits the same scan on the
//     compute pool (hand-off, scan, hand-back, resume), wall-clock time: what the request waits.
//   BM_HandOffOnly: the same round trip with no work: the price of leaving the loop.
// Texts: the prose of scan_texts.hpp, no workspace rules.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>

#include "scan_texts.hpp"
#include "src/runtime/compute_pool.hpp"
#include "src/security/scanner.hpp"

namespace {

namespace net = boost::asio;
using velkor::model::ContentKind;

void BM_ScanInPlace(benchmark::State& state) {
  const std::string text = velkor::bench::prose(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto scan = velkor::security::scan_hardened(ContentKind::Prompt, text, {});
    benchmark::DoNotOptimize(scan);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Runs `work` on the compute pool from a coroutine on `io` and waits until the coroutine resumed.
template <class Work>
void round_trip(net::io_context& io, Work work) {
  net::co_spawn(
      io, [work]() -> net::awaitable<void> { benchmark::DoNotOptimize(co_await velkor::runtime::run_on_compute_pool(work)); },
      net::detached);
  io.restart();
  io.run();
}

void BM_ScanOnComputePool(benchmark::State& state) {
  const std::string text = velkor::bench::prose(static_cast<std::size_t>(state.range(0)));
  net::io_context io{1};
  for (auto _ : state) {
    round_trip(io, [&text] { return velkor::security::scan_hardened(ContentKind::Prompt, text, {}).findings.size(); });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_HandOffOnly(benchmark::State& state) {
  net::io_context io{1};
  for (auto _ : state) round_trip(io, [] { return 1; });
}

constexpr std::int64_t kSizes[] = {4 << 10, 16 << 10, 32 << 10, 64 << 10, 128 << 10, 256 << 10};

void sizes(benchmark::internal::Benchmark* b) {
  for (const auto bytes : kSizes) b->Arg(bytes);
}

}  // namespace

BENCHMARK(BM_ScanInPlace)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanOnComputePool)->Apply(sizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandOffOnly)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
