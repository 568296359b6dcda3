// Throughput of scan_hardened beside the plain scan on the same texts: prose and code at three sizes
// (to show the cost is linear in the length), a prompt that is mostly base64 and one full of
// non-ASCII text. Texts are generated deterministically.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/detection/scan.hpp"
#include "src/security/scanner.hpp"

namespace {

using velkor::detection::ContentKind;

// A small deterministic generator (no randomness between runs).
class Lcg {
 public:
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[next() % N];
  }

 private:
  std::uint64_t state_ = 42;
};

std::string prose(std::size_t bytes) {
  static constexpr std::string_view kWords[] = {
      "the",     "proxy",   "checks",   "every",    "request", "before", "it",     "leaves",
      "machine", "and",     "a",        "model",    "answers", "with",   "code",   "that",
      "refactors", "module", "please",  "explain",  "why",     "this",   "test",   "fails",
      "on",      "CI",      "when",     "run",      "locally", "works",  "fine",   "deployment",
      "config",  "includes", "database", "settings", "for",    "staging", "review", "diff"};
  Lcg rng;
  std::string out;
  out.reserve(bytes + 64);
  std::size_t in_sentence = 0;
  while (out.size() < bytes) {
    std::string_view word = rng.pick(kWords);
    if (in_sentence == 0) {
      out += static_cast<char>(word[0] >= 'a' ? word[0] - 'a' + 'A' : word[0]);
      out += word.substr(1);
    } else {
      out += word;
    }
    if (++in_sentence > 8 + rng.next() % 10) {
      out += rng.next() % 4 == 0 ? ".\n\n" : ". ";
      in_sentence = 0;
    } else {
      out += rng.next() % 12 == 0 ? ", " : " ";
    }
  }
  out.resize(bytes);
  return out;
}

std::string code(std::size_t bytes) {
  static constexpr std::string_view kLines[] = {
      "    for (std::size_t i = 0; i < items.size(); ++i) {\n",
      "      const auto& item = items[i];\n",
      "      if (item.enabled && !item.name.empty()) result.push_back(item.name);\n",
      "    }\n",
      "    return std::accumulate(values.begin(), values.end(), 0.0) / values.size();\n",
      "  std::string message = \"failed to open configuration file: \" + path;\n",
      "  // Retry the request with exponential backoff before giving up.\n",
      "def load_settings(path: str) -> dict:\n",
      "    with open(path, encoding=\"utf-8\") as handle:\n",
      "        return json.load(handle)\n",
      "const response = await fetch(`${baseUrl}/api/v1/items?page=${page}`);\n",
      "  LOG(INFO) << \"connection closed by peer \" << peer_address << '\\n';\n",
      "#include \"src/detection/scan.hpp\"\n",
      "  EXPECT_EQ(parse_header(\"Content-Type: text/plain\"), ContentType::kText);\n",
  };
  Lcg rng;
  std::string out;
  out.reserve(bytes + 128);
  while (out.size() < bytes) out += rng.pick(kLines);
  out.resize(bytes);
  return out;
}

std::string base64_heavy(std::size_t bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string plain = prose(bytes);
  std::string out = "Here is the attachment, base64-encoded:\n";
  std::size_t column = 0;
  for (std::size_t i = 0; i + 2 < plain.size() && out.size() < bytes; i += 3) {
    const auto b0 = static_cast<unsigned char>(plain[i]);
    const auto b1 = static_cast<unsigned char>(plain[i + 1]);
    const auto b2 = static_cast<unsigned char>(plain[i + 2]);
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    out += kAlphabet[b2 & 63];
    if ((column += 4) >= 76) {
      out += '\n';
      column = 0;
    }
  }
  out.resize(bytes);
  return out;
}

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
  Lcg rng;
  std::string out;
  out.reserve(bytes + 128);
  while (out.size() < bytes) {
    out += rng.pick(kSentences);
    if (rng.next() % 6 == 0) out += '\n';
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
      return prose(bytes);
    case 1:
      return code(bytes);
    case 2:
      return base64_heavy(bytes);
    default:
      return non_ascii(bytes);
  }
}

constexpr const char* kTextNames[] = {"prose", "code", "base64", "non_ascii"};

void BM_Hardened(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string text = text_for(kind, static_cast<std::size_t>(state.range(1)));
  state.SetLabel(kTextNames[kind]);
  for (auto _ : state) {
    auto result = velkor::security::scan_hardened(ContentKind::Prompt, text, {});
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_Plain(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string text = text_for(kind, static_cast<std::size_t>(state.range(1)));
  state.SetLabel(kTextNames[kind]);
  for (auto _ : state) {
    auto findings = velkor::detection::scan(ContentKind::Prompt, text, {});
    benchmark::DoNotOptimize(findings);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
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
