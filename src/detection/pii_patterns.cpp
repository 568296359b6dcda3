/*
 * Builds each personal-data pattern once, on first use, into a heap object that is never deleted,
 * so every caller shares one compiled regex for the whole process.
 */
#include "src/detection/pii_patterns.hpp"

#include "src/detection/fatal.hpp"

namespace velkor::detection {
namespace {

const regex::Regex* build(std::string_view pattern, std::string_view failure) {
  auto compiled = regex::Regex::compile(pattern);
  if (!compiled) {
    detail::fail_built_in(failure, compiled.error().message);
  }
  return new regex::Regex(std::move(*compiled));
}

}  // namespace

const regex::Regex& email_regex() {
  // The function-local static is initialized once, even when first calls race.
  static const regex::Regex* const regex = build(kEmailPattern, "valid email regex");
  return *regex;
}

const regex::Regex& card_candidate_regex() {
  static const regex::Regex* const regex = build(kCardCandidatePattern, "valid card regex");
  return *regex;
}

}  // namespace velkor::detection
