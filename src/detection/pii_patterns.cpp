#include "src/detection/pii_patterns.hpp"

#include "src/detection/fatal.hpp"

namespace velkor::detection {
namespace {

const platform::Regex* build(std::string_view pattern, std::string_view failure) {
  auto compiled = platform::Regex::compile(pattern);
  if (!compiled) {
    detail::fail_built_in(failure, compiled.error().message);
  }
  return new platform::Regex(std::move(*compiled));
}

}  // namespace

const platform::Regex& email_regex() {
  static const platform::Regex* const regex = build(kEmailPattern, "valid email regex");
  return *regex;
}

const platform::Regex& card_candidate_regex() {
  static const platform::Regex* const regex = build(kCardCandidatePattern, "valid card regex");
  return *regex;
}

}  // namespace velkor::detection
