/*
 * Builds a Regex by first translating the pattern from the dialect into RE2 syntax, then compiling
 * it into an RE2 object the Regex owns. Every search goes through one unanchored Match call on
 * that object. find_all gathers the results of the header's for_each_match, which relies on
 * next_character to step past an empty match one UTF-8 character at a time.
 */
#include "src/regex/regex.hpp"

#include <re2/re2.h>

#include "src/regex/regex_dialect.hpp"

namespace velkor::regex {

boost::system::result<Regex, RegexError> Regex::compile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);  // RE2 would otherwise write every rejected pattern to stderr
  const auto translated = translate_pattern(pattern);
  if (!translated) {
    // A pattern outside the dialect fails here, before RE2 ever sees it.
    return translated.error();
  }
  auto re = std::make_unique<const RE2>(*translated, options);
  if (!re->ok()) {
    return RegexError{re->error()};
  }
  // The untranslated pattern is kept, so pattern() returns the pattern as the caller wrote it.
  return Regex(std::string(pattern), std::move(re));
}

Regex::Regex(std::string pattern, std::unique_ptr<const re2::RE2> re)
    : pattern_(std::move(pattern)), re_(std::move(re)) {}

Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::optional<std::string_view> Regex::find(std::string_view text) const {
  return find(text, 0);
}

std::optional<std::string_view> Regex::find(std::string_view text, std::size_t from) const {
  re2::StringPiece match;
  // The start position is `from` and the end is the whole text, so bytes before `from` stay
  // visible to ^ and \b. The one submatch requested is the whole match.
  if (!re_->Match(text, from, text.size(), RE2::UNANCHORED, &match, 1)) {
    return std::nullopt;
  }
  // RE2 reports the match as a piece of `text`, also when it is empty.
  return std::string_view(match.data(), match.size());
}

std::vector<std::string_view> Regex::find_all(std::string_view text) const {
  std::vector<std::string_view> matches;
  for_each_match(text, [&matches](std::string_view m) { matches.push_back(m); });
  return matches;
}

std::size_t Regex::next_character(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) {
    // Returning size + 1 makes for_each_match's condition from <= text.size() fail, which ends the
    // search after an empty match at the very end.
    return text.size() + 1;
  }
  ++pos;
  // This skips UTF-8 continuation bytes (10xxxxxx). For "é" (C3 A9) at offset 0, the result is 2,
  // not 1.
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0U) == 0x80U) {
    ++pos;
  }
  return pos;
}

}  // namespace velkor::regex
