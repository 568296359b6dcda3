// Fuzzes workspace patterns, which arrive from the cloud: the dialect translation, the compile, the
// searches, the multi-pattern set and the custom rule provider (its cache and its gated scan) on a
// short text. Any pattern must be handled without a fault, and:
//   - a translation of valid UTF-8 is valid UTF-8 of at most 1 MiB; a pattern that does not
//     translate does not compile;
//   - a match lies inside the text, on character boundaries when the text is valid UTF-8; searching
//     again from the start of a match finds the same match; successive matches do not overlap;
//   - the set says a pattern matches exactly when that pattern alone finds a match;
//   - the provider finds, segment by segment and rule by rule, the first match of every pattern
//     that compiles, as searching with each pattern alone does.
//
// Input: one control byte, then pieces separated by 0xFF (a byte that never occurs in UTF-8 text):
// up to 8 patterns and last the text, cut to 512 bytes. A single piece is both pattern and text.
// The control byte modulo 3 picks the kind of content (prompt, command, diff).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "src/detection/context.hpp"
#include "src/detection/custom_regex_cache.hpp"
#include "src/detection/custom_rule_provider.hpp"
#include "src/regex/regex.hpp"
#include "src/regex/regex_dialect.hpp"
#include "src/regex/regex_set.hpp"
#include "src/text/utf8.hpp"

namespace detection = velkor::detection;
namespace model = velkor::model;
namespace regex = velkor::regex;
namespace utf8 = velkor::text::utf8;

namespace {

constexpr std::size_t kMaxPatterns = 8;
constexpr std::size_t kMaxTextBytes = 512;
constexpr std::size_t kMaxTranslationBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxCachedPatterns = 50000;

bool on_boundary(std::string_view text, std::size_t at) {
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0U) != 0x80U;
}

// Checks one compiled pattern's searches of `text`; returns its first match.
std::optional<std::string_view> check_searches(const regex::Regex& regex, std::string_view text, bool valid) {
  const auto first = regex.find(text);
  std::size_t last_end = 0;
  bool any = false;
  regex.for_each_match(text, [&](std::string_view m) {
    const auto start = static_cast<std::size_t>(m.data() - text.data());
    FUZZ_CHECK(m.data() >= text.data() && start + m.size() <= text.size());
    FUZZ_CHECK(start >= last_end);
    if (valid) FUZZ_CHECK(on_boundary(text, start) && on_boundary(text, start + m.size()));
    const auto again = regex.find(text, start);
    FUZZ_CHECK(again && again->data() == m.data() && again->size() == m.size());
    if (!any) FUZZ_CHECK(first && first->data() == m.data() && first->size() == m.size());
    any = true;
    last_end = start + m.size();
  });
  FUZZ_CHECK(any == first.has_value());
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\xff', start);
    pieces.push_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string_view text = pieces.back();
  if (pieces.size() > 1) pieces.pop_back();
  if (pieces.size() > kMaxPatterns) pieces.resize(kMaxPatterns);
  text = text.substr(0, kMaxTextBytes);
  const bool valid_text = velkor::text::utf8::is_valid(text);

  std::vector<std::optional<regex::Regex>> compiled;
  std::vector<std::string_view> compiled_texts;
  std::vector<bool> matches;
  for (const std::string_view pattern : pieces) {
    const auto translated = regex::translate_pattern(pattern);
    if (translated) {
      FUZZ_CHECK(translated->size() <= kMaxTranslationBytes);
      if (velkor::text::utf8::is_valid(pattern)) FUZZ_CHECK(velkor::text::utf8::is_valid(*translated));
    }
    auto regex = regex::Regex::compile(pattern);
    if (!translated) FUZZ_CHECK(!regex);
    if (!regex) {
      FUZZ_CHECK(!regex.error().message.empty());
      compiled.emplace_back();
      continue;
    }
    FUZZ_CHECK(regex->pattern() == pattern);
    matches.push_back(check_searches(*regex, text, valid_text).has_value());
    compiled_texts.push_back(pattern);
    compiled.emplace_back(std::move(*regex));
  }

  if (!compiled_texts.empty()) {
    if (const auto set = regex::RegexSet::compile(compiled_texts)) {
      std::vector<int> hits;
      if (set->match(text, hits)) {
        std::vector<int> expected;
        for (std::size_t i = 0; i < matches.size(); ++i) {
          if (matches[i]) expected.push_back(static_cast<int>(i));
        }
        FUZZ_CHECK(hits == expected);
      }
    }
  }

  // The process-wide pattern cache keeps every text it is asked for, as it should for a workspace's
  // few rules; a long run asks for millions, so past kMaxCachedPatterns the provider is left out.
  if (detection::custom_regex_cache().size() >= kMaxCachedPatterns) return 0;
  std::vector<velkor::model::InterceptorRule> rules;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    velkor::model::InterceptorRule rule;
    rule.name = "rule " + std::to_string(i);
    rule.pattern = std::string(pieces[i]);
    rule.action = "block";
    rules.push_back(std::move(rule));
  }
  const detection::DetectionContext context(text, rules, static_cast<model::ContentKind>(control % 3));
  std::vector<velkor::model::Finding> expected;
  for (const std::string_view segment : context.segments()) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (!compiled[i]) continue;
      if (const auto m = compiled[i]->find(segment)) {
        expected.push_back({rules[i].name, std::string(*m), std::string(detection::kCustomRulePrefix) + "block"});
      }
    }
  }
  FUZZ_CHECK(detection::CustomRuleProvider{}.scan(context) == expected);
  return 0;
}
