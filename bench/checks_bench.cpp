// In-process cost of the two check routes, split into body reading, scanning, the whole handler and
// the verdict writing, for a short command and a clean 64 KiB diff (the bodies of checks_load.py).

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "handler_support.hpp"
#include "src/json/json.hpp"
#include "src/proxy/check_handlers.hpp"
#include "src/security/scanner.hpp"

namespace {

namespace net = boost::asio;
using namespace velkor;

// About `size` bytes of added code lines without secrets, as a unified diff.
std::string clean_diff(std::size_t size) {
  // The header and one context line come first; each added line after it carries its own index, so
  // no two lines repeat.
  std::string diff =
      "diff --git a/src/generated.rs b/src/generated.rs\n--- a/src/generated.rs\n+++ b/src/generated.rs\n"
      "@@ -1,3 +1,900 @@\n use crate::model::Item;\n";
  // The size is checked before each append, so the result ends on a whole line and passes `size`
  // by less than one line.
  for (int i = 0; diff.size() < size; ++i) {
    const std::string n = std::to_string(i);
    diff += "+    let value_" + n + " = compute(" + n + ", \"item-" + n + "\", Some(&config.limits));\n";
  }
  return diff;
}

const std::string& diff_64k() {
  // A function-local static: the 64 KiB diff is built on the first call, and every later call
  // returns the same string.
  static const std::string diff = clean_diff(64 * 1024);
  return diff;
}

// Wraps the diff in the JSON request body that the diff route reads, with append_json_string
// escaping its newlines and quotes, so the body is longer than the raw diff.
std::string diff_body() {
  std::string body = "{\"diff\":";
  json::append_json_string(body, diff_64k());
  body += ",\"source\":\"bench\"}";
  return body;
}

using bench::make_state;
using bench::run_sync;

void BM_ReadDiffRequest64K(benchmark::State& state) {
  const std::string body = diff_body();
  for (auto _ : state) benchmark::DoNotOptimize(proxy::read_diff_request(body));
  // Throughput here counts the bytes of the escaped JSON body, whereas the scan and handler
  // benchmarks below count the raw diff.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadDiffRequest64K);

void BM_ScanHardenedDiff64K(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(security::scan_hardened(model::ContentKind::Diff, diff_64k(), {}));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * diff_64k().size()));
}
BENCHMARK(BM_ScanHardenedDiff64K);

void BM_DiffHandler64K(benchmark::State& state) {
  // Built once outside the timed loop, so each iteration times only the handler, run to completion
  // by run_sync.
  const state::HandlerState app = make_state();
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_sync(proxy::handle_local_diff(app, proxy::DiffRequest{diff_64k(), "bench"})));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * diff_64k().size()));
}
BENCHMARK(BM_DiffHandler64K);

void BM_CommandHandler(benchmark::State& state) {
  const state::HandlerState app = make_state();
  // The argument picks the command: 0 times the allowed one, any other value the blocked one.
  const std::string command = state.range(0) == 0 ? "git status --short" : "sudo rm -rf /var/lib/app";
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_sync(proxy::handle_local_command(app, proxy::CommandRequest{command})));
  }
}
// 0: an allowed command; 1: a blocked one (two findings, redaction, two events).
BENCHMARK(BM_CommandHandler)->Arg(0)->Arg(1);

void BM_WriteVerdict(benchmark::State& state) {
  // The verdict is filled in once; the loop times only intercept_answer turning it into a
  // response.
  proxy::InterceptResponse verdict;
  verdict.findings = {{"Destructive File Deletion", "", "Blocked potentially destructive recursive/forced 'rm' command."},
                      {"Privilege Escalation", "", "Root privilege execution (sudo/doas) is restricted by policy."}};
  verdict.risk_score = 100;
  verdict.risk_rating = "High";
  verdict.treatment_strategy = "Block";
  for (auto _ : state) benchmark::DoNotOptimize(proxy::intercept_answer(verdict));
}
BENCHMARK(BM_WriteVerdict);

}  // namespace
BENCHMARK_MAIN();
