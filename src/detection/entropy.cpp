#include "src/detection/entropy.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <utility>
#include <vector>

#include "src/detection/fatal.hpp"

namespace velkor::detection::entropy {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_joiner(char c) { return c == '-' || c == '.' || c == '/' || c == '_'; }

// One part of a stem: ASCII letters and digits only, at most one switch between digits and
// non-digits, and letters that are few or in ordinary casing.
bool part_is_ordinary(std::string_view part) {
  int switches = 0;
  std::size_t letter_count = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (!is_ascii_digit(c) && !is_ascii_letter(c)) {
      return false;
    }
    if (i > 0 && is_ascii_digit(c) != is_ascii_digit(part[i - 1]) && ++switches > 1) {
      return false;
    }
    letter_count += is_ascii_letter(c) ? 1 : 0;
  }
  if (letter_count < 3) {
    return true;
  }
  // At most one switch: the letters are one run, the part's prefix or suffix.
  const std::size_t first = is_ascii_letter(part.front()) ? 0 : part.size() - letter_count;
  return ordinary_casing().find(part.substr(first, letter_count)).has_value();
}

// The term p*log2(p) of a character that occurs `count` times among `total`, p = count / total. The
// one expression behind both the table and the general path, so both give the same bits.
double entropy_term(std::uint32_t count, double total) {
  const double p = static_cast<double>(count) / total;
  return p * std::log2(p);
}

// entropy_term(c, n) for every token length n up to ENTROPY_MAX_TOKEN_BYTES and count 0 <= c <= n,
// 0.0 standing for count 0: row n starts at n * (n + 1) / 2 - 1. Built once; read-only afterwards.
const std::vector<double>& entropy_terms() {
  static const std::vector<double>* const table = [] {
    auto* terms = new std::vector<double>();
    terms->reserve(ENTROPY_MAX_TOKEN_BYTES * (ENTROPY_MAX_TOKEN_BYTES + 3) / 2);
    for (std::size_t n = 1; n <= ENTROPY_MAX_TOKEN_BYTES; ++n) {
      terms->push_back(0.0);
      for (std::size_t c = 1; c <= n; ++c) {
        terms->push_back(entropy_term(static_cast<std::uint32_t>(c), static_cast<double>(n)));
      }
    }
    return terms;
  }();
  return *table;
}

// The row of entropy_terms for tokens of `n` bytes (1 <= n <= ENTROPY_MAX_TOKEN_BYTES): row[c] is
// the term of a character that occurs c times.
const double* entropy_row(std::size_t n) { return entropy_terms().data() + n * (n + 1) / 2 - 1; }

// Character counts of an ASCII token of 1 to ENTROPY_MAX_TOKEN_BYTES bytes; false for any other.
bool count_ascii(std::string_view token, std::array<std::uint8_t, 128>& counts) {
  if (token.empty() || token.size() > ENTROPY_MAX_TOKEN_BYTES) return false;
  for (const char c : token) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80U) return false;
    ++counts[b];
  }
  return true;
}

// The entropy of the token whose counts these are, the terms summed in byte order.
double ordered_sum(const std::array<std::uint8_t, 128>& counts, const double* row) {
  double sum = 0.0;
  for (std::size_t word = 0; word < counts.size(); word += 8) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, counts.data() + word, 8);
    if (eight == 0) {
      continue;  // eight characters that do not occur
    }
    for (std::size_t b = word; b < word + 8; ++b) {
      if (counts[b] != 0) {
        sum -= row[counts[b]];
      }
    }
  }
  return sum;
}

}  // namespace

bool is_identifier_like(std::string_view token) {
  std::string_view stem = token;
  while (!stem.empty() && (stem.back() == ',' || stem.back() == '.' || stem.back() == ':' ||
                           stem.back() == ';')) {
    stem.remove_suffix(1);
  }
  // One pass over the stem checks what is cheap in every part (ASCII letters and digits only, at
  // most one switch between digits and non-digits) and counts the parts; the casing test, the only
  // costly one, runs after it and only for a stem of two parts or more. A part that fails decides
  // at once: the token is then not exempt whatever the rest holds.
  std::size_t parts = 0;
  bool joined = false;
  bool casing_needed = false;
  std::size_t start = 0;
  int switches = 0;
  std::size_t letters = 0;
  for (std::size_t i = 0; i <= stem.size(); ++i) {
    if (i == stem.size() || is_joiner(stem[i])) {
      joined = joined || i < stem.size();
      parts += i > start ? 1 : 0;
      casing_needed = casing_needed || letters >= 3;
      start = i + 1;
      switches = 0;
      letters = 0;
      continue;
    }
    const char c = stem[i];
    if (!is_ascii_digit(c) && !is_ascii_letter(c)) {
      return false;
    }
    if (i > start && is_ascii_digit(c) != is_ascii_digit(stem[i - 1]) && ++switches > 1) {
      return false;
    }
    letters += is_ascii_letter(c) ? 1 : 0;
  }
  if (!joined || parts < 2) {
    return false;
  }
  if (!casing_needed) {
    return true;
  }
  start = 0;
  for (std::size_t i = 0; i <= stem.size(); ++i) {
    if (i == stem.size() || is_joiner(stem[i])) {
      if (i > start && !part_is_ordinary(stem.substr(start, i - start))) {
        return false;
      }
      start = i + 1;
    }
  }
  return true;
}

double shannon_entropy(std::string_view token) {
  // Tokens of ASCII characters up to the longest the entropy test takes (all that the secret
  // provider asks about): counts, then the table's terms in byte order.
  std::array<std::uint8_t, 128> counts{};
  if (count_ascii(token, counts)) {
    return ordered_sum(counts, entropy_row(token.size()));
  }
  std::array<std::uint32_t, 128> ascii{};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> others;  // code point, count
  std::size_t total = 0;
  for (std::size_t i = 0; i < token.size();) {
    const auto b0 = static_cast<unsigned char>(token[i]);
    ++total;
    if (b0 < 0x80U) {
      ++ascii[b0];
      ++i;
      continue;
    }
    // Decode one code point; a byte that does not start a well-formed sequence counts as a
    // character of its own (kept apart from every code point).
    std::size_t len = b0 >= 0xF0U ? 4 : b0 >= 0xE0U ? 3 : b0 >= 0xC0U ? 2 : 0;
    std::uint32_t cp = len == 4 ? (b0 & 0x07U) : len == 3 ? (b0 & 0x0FU) : (b0 & 0x1FU);
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = i + k < token.size() ? static_cast<unsigned char>(token[i + k]) : 0U;
      if ((b & 0xC0U) != 0x80U) {
        len = 0;
        break;
      }
      cp = (cp << 6U) | (b & 0x3FU);
    }
    if (len == 0) {
      cp = 0x110000U + b0;
      len = 1;
    }
    bool seen = false;
    for (auto& [code, count] : others) {
      if (code == cp) {
        ++count;
        seen = true;
        break;
      }
    }
    if (!seen) {
      others.emplace_back(cp, 1U);
    }
    i += len;
  }
  if (total == 0) {
    return 0.0;
  }
  // The terms are summed in one fixed order (ASCII by byte value, then the other characters in the
  // order they first occur), as in the table path above, so both agree to the last bit.
  double sum = 0.0;
  const auto n = static_cast<double>(total);
  for (const std::uint32_t count : ascii) {
    if (count != 0) {
      sum -= entropy_term(count, n);
    }
  }
  for (const auto& entry : others) {
    sum -= entropy_term(entry.second, n);
  }
  return sum;
}

bool reaches_entropy_threshold(std::string_view token) {
  std::array<std::uint8_t, 128> counts{};
  if (!count_ascii(token, counts)) {
    return shannon_entropy(token) >= ENTROPY_THRESHOLD;
  }
  // Four independent sums over every count (a count of 0 adds 0.0): no addition waits on the one
  // before, and no branch depends on the counts. Each differs from the ordered sum by rounding
  // alone, some 1e-13 at most for sums below 8 of at most 128 terms.
  const double* row = entropy_row(token.size());
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t b = 0; b < counts.size(); b += 4) {
    for (std::size_t k = 0; k < 4; ++k) sums[k] -= row[counts[b + k]];
  }
  const double quick = (sums[0] + sums[1]) + (sums[2] + sums[3]);
  constexpr double kMargin = 1e-9;
  if (quick >= ENTROPY_THRESHOLD + kMargin) return true;
  if (quick < ENTROPY_THRESHOLD - kMargin) return false;
  return ordered_sum(counts, row) >= ENTROPY_THRESHOLD;
}

const regex::Regex& ordinary_casing() {
  static const regex::Regex* const regex = [] {
    auto compiled = regex::Regex::compile("^(?:[A-Z]{2,}|[A-Z]?[a-z]{2,})+$");
    if (!compiled) {
      detail::fail_built_in("valid casing regex", compiled.error().message);
    }
    return new regex::Regex(std::move(*compiled));
  }();
  return *regex;
}

}  // namespace velkor::detection::entropy
