/*
 * Compiles a list of dialect patterns into one RE2::Set and answers which of them match a text.
 * compile translates each pattern to RE2 syntax and adds it in order, so RE2's index is the
 * caller's index, then compiles the set once. match runs one unanchored pass and turns RE2's error
 * kinds into a RegexError.
 */
#include "src/regex/regex_set.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <string>

#include "src/regex/regex_dialect.hpp"

namespace velkor::regex {

struct RegexSet::Impl {
  explicit Impl(const RE2::Options& options) : set(options, RE2::UNANCHORED) {}
  RE2::Set set;
};

boost::system::result<RegexSet, RegexError> RegexSet::compile(
    std::span<const std::string_view> patterns) {
  RE2::Options options;
  // Errors come back in the returned messages instead of being logged.
  options.set_log_errors(false);
  auto impl = std::make_unique<Impl>(options);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    std::string error;
    const auto translated = translate_pattern(patterns[i]);
    if (!translated) {
      error = translated.error().message;
    }
    // Add returns the new index, or a negative number on failure; a failed translation
    // short-circuits before Add, and both kinds of failure report the pattern's index.
    if (!translated || impl->set.Add(*translated, &error) < 0) {
      return RegexError{"pattern " + std::to_string(i) + ": " + error};
    }
  }
  // Matching a set whose compilation failed would crash inside RE2: check before anything else.
  if (!impl->set.Compile()) {
    return RegexError{"set too large - compile failed"};
  }
  return RegexSet(std::move(impl), patterns.size());
}

RegexSet::RegexSet(std::unique_ptr<const Impl> impl, std::size_t size)
    : impl_(std::move(impl)), size_(size) {}

RegexSet::RegexSet(RegexSet&&) noexcept = default;
RegexSet& RegexSet::operator=(RegexSet&&) noexcept = default;
RegexSet::~RegexSet() = default;

boost::system::result<void, RegexError> RegexSet::match(std::string_view text,
                                                        std::vector<int>& hits) const {
  hits.clear();
  RE2::Set::ErrorInfo info{RE2::Set::kNoError};
  if (impl_->set.Match(text, &hits, &info)) {
    // Sorted so the indices come out in ascending order.
    std::sort(hits.begin(), hits.end());
    return {};
  }
  // A false result with kNoError means only that no pattern matched; on every other kind, hits is
  // left empty.
  hits.clear();
  switch (info.kind) {
    case RE2::Set::kNoError:
      return {};
    case RE2::Set::kOutOfMemory:
      return RegexError{"out of memory"};
    case RE2::Set::kNotCompiled:
      return RegexError{"set not compiled"};
    case RE2::Set::kInconsistent:
      return RegexError{"inconsistent result"};
  }
  return RegexError{"unknown error"};
}

}  // namespace velkor::regex
