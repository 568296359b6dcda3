/*
 * Holds the eight built-in secret rules as a constant table and compiles them lazily in three
 * forms: one regex per row, a set of the rows plus the e-mail and card patterns, and a literal
 * prefilter of the rows alone. Each form is built once on its first call into a heap object that
 * is never deleted. A compile failure goes to fail_built_in with a fixed message.
 */
#include "src/detection/secret_rules.hpp"

#include "src/detection/fatal.hpp"
#include "src/detection/pii_patterns.hpp"

#include <span>

namespace velkor::detection {

const std::array<StaticRule, kSecretRuleCount>& secret_rules() {
  // The row index links everything: it is the order of a segment's rule findings, the index into
  // secret_regexes, and the bit the set and prefilter report. Reordering rows changes all of these
  // together.
  static constexpr std::array<StaticRule, kSecretRuleCount> kRules{{
      {"VELKOR Secret Key", R"(\bvlk_(?:live|test)_[a-zA-Z0-9]{24,99}\b)",
       "VELKOR API secret key leaked."},
      {"Stripe Secret Key", R"(\b(?:sk|rk)_(?:live|test)_[a-zA-Z0-9]{24,99}\b)",
       "Stripe API secret key leaked."},
      {"AWS Access Key", R"(\b(?:AKIA|ASCA|A3T|ASIA)[A-Z0-9]{16}\b)", "AWS access key ID leaked."},
      {"GitHub Personal Access Token", R"(\bgh[opru]_([a-zA-Z0-9]{36,255})\b)", "GitHub token leaked."},
      {"Slack Webhook URL",
       R"(https://hooks\.slack\.com/services/T[a-zA-Z0-9_]+/B[a-zA-Z0-9_]+/[a-zA-Z0-9_]+)",
       "Slack webhook URL leaked."},
      {"PEM Private Key", R"(-----BEGIN [A-Z\s]+ PRIVATE KEY-----)", "PEM private key header detected."},
      {"Generic API Key/Credential",
       R"((?i)(?:key|password|secret|token|passwd|credential|api_key)\s*[:=]\s*["']([a-zA-Z0-9\-_\.\+=]{16,128})["'])",
       "Potential hardcoded credential or token detected."},
      {"Database Connection String", R"(\b[a-zA-Z]+://[^:]+:[^@]+@[^/]+/[^\s]+)",
       "Credentials found in database connection string."},
  }};
  return kRules;
}

const std::vector<regex::Regex>& secret_regexes() {
  static const std::vector<regex::Regex>* const regexes = [] {
    auto* out = new std::vector<regex::Regex>;
    out->reserve(kSecretRuleCount);
    // Compiling in table order keeps element i as row i's regex.
    for (const StaticRule& rule : secret_rules()) {
      auto compiled = regex::Regex::compile(rule.pattern);
      if (!compiled) {
        detail::fail_built_in("valid secret pattern", compiled.error().message);
      }
      out->push_back(std::move(*compiled));
    }
    return out;
  }();
  return *regexes;
}

namespace {

// The eight rows' patterns, then the e-mail and card patterns (set indices 8 and 9).
std::array<std::string_view, kSecretRuleCount + 2> set_patterns() {
  std::array<std::string_view, kSecretRuleCount + 2> patterns{};
  for (std::size_t i = 0; i < kSecretRuleCount; ++i) {
    patterns[i] = secret_rules()[i].pattern;
  }
  // Placing the e-mail and card patterns right after the last row lets one set pass over a segment
  // serve both the secret and the personal-data providers.
  patterns[kEmailSetIndex] = kEmailPattern;
  patterns[kCardSetIndex] = kCardCandidatePattern;
  return patterns;
}

// `Compiled::compile(patterns)`, or the end of the process with "valid secret patterns: <error>".
template <class Compiled>
const Compiled* compile_or_fail(std::span<const std::string_view> patterns) {
  // The whole pattern list is compiled in one call. Any single bad pattern ends the process with
  // the shared message.
  auto compiled = Compiled::compile(patterns);
  if (!compiled) {
    detail::fail_built_in("valid secret patterns", compiled.error().message);
  }
  return new Compiled(std::move(*compiled));
}

}  // namespace

const regex::RegexSet& secret_set() {
  static const regex::RegexSet* const set = compile_or_fail<regex::RegexSet>(set_patterns());
  return *set;
}

const regex::RegexPrefilter& secret_prefilter() {
  static const regex::RegexPrefilter* const prefilter = [] {
    const auto patterns = set_patterns();
    // Only the first kSecretRuleCount patterns go in, so the prefilter's bits cover the rows and
    // never the e-mail or card patterns.
    return compile_or_fail<regex::RegexPrefilter>(std::span(patterns).first(kSecretRuleCount));
  }();
  return *prefilter;
}

}  // namespace velkor::detection
