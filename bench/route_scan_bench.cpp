// Inputs with many findings through the work of their routes, without the HTTP layer:
// - BM_DiffRoute: handle_local_diff (rule copy, hardened scan, verdict, block payload with redaction,
//   events, JSON answer) on a prose diff and on a diff of AWS-style keys;
// - BM_ChatRoute: the chat handler's work up to forwarding (prompt text, hardened scan, verdict,
//   redaction of the message texts) on a prompt of random 40-character tokens.
// The second argument scales the input (1, 2, 4: n, 2n, 4n) to show how the time grows.

#include <benchmark/benchmark.h>
#include <boost/json/value.hpp>

#include <string>
#include <vector>

#include "handler_support.hpp"
#include "scan_texts.hpp"
#include "src/proxy/chat_messages.hpp"
#include "src/proxy/chat_verdict.hpp"
#include "src/proxy/check_handlers.hpp"
#include "src/security/scanner.hpp"

namespace {

using namespace velkor;

using bench::make_state;
using bench::run_sync;

// 0: prose diff of 2 MiB × scale; 1: diff of 60,000 × scale AWS-style keys.
std::string diff_input(std::int64_t which, std::int64_t scale) {
  const auto n = static_cast<std::size_t>(scale);
  return which == 0 ? bench::prose_diff(bench::kTextBytes * n) : bench::aws_key_diff(60000 * n);
}

void BM_DiffRoute(benchmark::State& state) {
  const state::HandlerState app = make_state();
  const std::string diff = diff_input(state.range(0), state.range(1));
  std::size_t findings = security::scan_hardened(model::ContentKind::Diff, diff, {}).findings.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_sync(proxy::handle_local_diff(app, proxy::DiffRequest{diff, "bench"})));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * diff.size()));
  state.SetLabel(std::string(state.range(0) == 0 ? "prose diff" : "AWS keys diff") + ", " +
                 std::to_string(diff.size()) + " bytes, " + std::to_string(findings) + " findings");
}
BENCHMARK(BM_DiffRoute)
    ->ArgsProduct({{0, 1}, {1, 2, 4}})
    ->ArgNames({"input", "scale"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_ChatRoute(benchmark::State& state) {
  const std::string prompt = bench::random_token_prompt(48000 * static_cast<std::size_t>(state.range(0)));
  boost::json::object message;
  message["role"] = "user";
  message["content"] = prompt;
  boost::json::object top;
  top["messages"] = boost::json::array{std::move(message)};
  const boost::json::value original(std::move(top));
  const std::vector<model::InterceptorRule> rules;
  std::size_t findings = 0;
  for (auto _ : state) {
    state.PauseTiming();
    boost::json::value body = original;
    state.ResumeTiming();
    const std::string text = proxy::collect_prompt_text(body);
    const security::HardenedScan scan = security::scan_hardened(model::ContentKind::Prompt, text, rules);
    const proxy::ChatVerdict verdict = proxy::chat_verdict(scan, rules);
    if (proxy::chat_outcome(verdict, scan) == proxy::ChatOutcome::Redact) {
      proxy::redact_messages(body, scan.findings);
    }
    findings = scan.findings.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * prompt.size()));
  state.SetLabel("random tokens, " + std::to_string(prompt.size()) + " bytes, " + std::to_string(findings) +
                 " findings");
}
BENCHMARK(BM_ChatRoute)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("scale")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
