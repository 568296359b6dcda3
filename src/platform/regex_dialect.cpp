#include "src/platform/regex_dialect.hpp"

#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace velkor::platform {
namespace {

// The 25 White_Space code points as class members.
constexpr std::string_view kSpaceMembers =
    "\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
// Everything else, as class members (for \S inside a class).
constexpr std::string_view kNonSpaceMembers =
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
    "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}\\x{3001}-\\x{10FFFF}";
constexpr std::string_view kWordMembers = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";

void append_code_point(std::string& out, std::uint32_t cp) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(cp));
  out.append(buf, static_cast<std::size_t>(n));
}

// Every code point that is not a letter, mark, decimal digit or connector punctuation, as class
// members. RE2 has no class subtraction, so \W inside a class needs the complement spelt out.
const std::string& non_word_members() {
  static const std::string* const members = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString(u"[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]"), status);
    if (U_FAILURE(status)) {
      std::fprintf(stderr, "valid non-word class: %s\n", u_errorName(status));
      std::abort();
    }
    auto* out = new std::string;
    for (std::int32_t i = 0; i < set.getRangeCount(); ++i) {
      const auto lo = static_cast<std::uint32_t>(set.getRangeStart(i));
      const auto hi = static_cast<std::uint32_t>(set.getRangeEnd(i));
      append_code_point(*out, lo);
      if (hi != lo) {
        *out += '-';
        append_code_point(*out, hi);
      }
    }
    return out;
  }();
  return *members;
}

// The replacement of a Perl class escape outside a bracket class, or empty if `letter` is none.
std::string_view outside_class(char letter) {
  switch (letter) {
    case 'd': return "\\p{Nd}";
    case 'D': return "\\P{Nd}";
    case 's': return "[\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]";
    case 'S': return "[^\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]";
    case 'w': return "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";
    case 'W': return "[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";
    default: return {};
  }
}

// The members that stand for a Perl class escape inside a bracket class, or empty.
std::string_view inside_class(char letter) {
  switch (letter) {
    case 'd': return "\\p{Nd}";
    case 'D': return "\\P{Nd}";
    case 's': return kSpaceMembers;
    case 'S': return kNonSpaceMembers;
    case 'w': return kWordMembers;
    case 'W': return non_word_members();
    default: return {};
  }
}

// Copies the bracket class that starts at pattern[start] == '[' and returns the index after it.
// Mirrors RE2's class parser: an optional '^', a ']' right after it is a member, "[:name:]" is one
// member, an escape is two bytes.
std::size_t copy_class(std::string_view pattern, std::size_t start, std::string& out) {
  const std::size_t n = pattern.size();
  std::size_t i = start + 1;
  out += '[';
  if (i < n && pattern[i] == '^') {
    out += '^';
    ++i;
  }
  bool first = true;
  while (i < n && (pattern[i] != ']' || first)) {
    first = false;
    if (pattern[i] == '[' && n - i > 2 && pattern[i + 1] == ':') {
      const std::size_t close = pattern.find(":]", i + 2);
      if (close != std::string_view::npos) {
        out.append(pattern.substr(i, close + 2 - i));
        i = close + 2;
        continue;
      }
    }
    if (pattern[i] == '\\' && i + 1 < n) {
      const std::string_view members = inside_class(pattern[i + 1]);
      if (members.empty()) {
        out.append(pattern.substr(i, 2));
        i += 2;
        continue;
      }
      out.append(members);
      i += 2;
      // Spliced members may end with a plain code point; a '-' after the escape must not turn it
      // into a range, since after the escape it was a member of its own.
      if (i < n && pattern[i] == '-') {
        out += "\\-";
        ++i;
      }
      continue;
    }
    out += pattern[i];
    ++i;
  }
  if (i < n) {
    out += ']';
    ++i;
  }
  return i;
}

}  // namespace

std::string translate_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 32);
  const std::size_t n = pattern.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = pattern[i];
    if (c == '[') {
      i = copy_class(pattern, i, out);
      continue;
    }
    if (c != '\\' || i + 1 == n) {
      out += c;
      ++i;
      continue;
    }
    const char letter = pattern[i + 1];
    if (letter == 'Q') {
      // \Q...\E is all literals, up to the first \E or the end of the pattern.
      const std::size_t e = pattern.find("\\E", i + 2);
      const std::size_t stop = e == std::string_view::npos ? n : e + 2;
      out.append(pattern.substr(i, stop - i));
      i = stop;
      continue;
    }
    // \b and \B are left to RE2, whose word boundary is ASCII: there a word character is
    // [0-9A-Za-z_] only, so a non-ASCII letter, mark, digit or connector counts as a non-word
    // character. This is the one place where the dialect (a Unicode-aware \b) is not met, and no RE2
    // option changes it. It shows only where a non-ASCII word character touches the boundary. Beside
    // an ASCII word character, as in the secret and e-mail patterns, it only adds matches: a key
    // glued to Chinese text still matches "\bvlk_...". Beside a non-ASCII character (a workspace
    // pattern's "é\b", the card pattern's \d on a digit of another script) it may match less.
    const std::string_view replacement = outside_class(letter);
    if (replacement.empty()) {
      out.append(pattern.substr(i, 2));
    } else {
      out.append(replacement);
    }
    i += 2;
  }
  return out;
}

}  // namespace velkor::platform
