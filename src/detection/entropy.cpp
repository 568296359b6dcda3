#include "src/detection/entropy.hpp"

#include <array>
#include <cmath>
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

}  // namespace

bool is_identifier_like(std::string_view token) {
  std::string_view stem = token;
  while (!stem.empty() && (stem.back() == ',' || stem.back() == '.' || stem.back() == ':' ||
                           stem.back() == ';')) {
    stem.remove_suffix(1);
  }
  std::size_t parts = 0;
  std::size_t start = 0;
  bool joined = false;
  // First pass: count the non-empty parts, so a stem without two parts never reaches the casing test.
  for (std::size_t i = 0; i <= stem.size(); ++i) {
    if (i == stem.size() || is_joiner(stem[i])) {
      joined = joined || i < stem.size();
      parts += i > start ? 1 : 0;
      start = i + 1;
    }
  }
  if (!joined || parts < 2) {
    return false;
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
  const auto n = static_cast<double>(total);
  double sum = 0.0;
  const auto add = [&](std::uint32_t count) {
    const double p = static_cast<double>(count) / n;
    sum -= p * std::log2(p);
  };
  for (const std::uint32_t count : ascii) {
    if (count != 0) {
      add(count);
    }
  }
  for (const auto& entry : others) {
    add(entry.second);
  }
  return sum;
}

const platform::Regex& ordinary_casing() {
  static const platform::Regex* const regex = [] {
    auto compiled = platform::Regex::compile("^(?:[A-Z]{2,}|[A-Z]?[a-z]{2,})+$");
    if (!compiled) {
      detail::fail_built_in("valid casing regex", compiled.error().message);
    }
    return new platform::Regex(std::move(*compiled));
  }();
  return *regex;
}

}  // namespace velkor::detection::entropy
