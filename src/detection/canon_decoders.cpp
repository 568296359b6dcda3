#include "src/detection/canon_decoders.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "src/detection/canon.hpp"
#include "src/detection/canon_digits.hpp"
#include "src/detection/canon_utf8.hpp"

namespace velkor::detection::canon::detail {

namespace {

enum class RunAlphabet { Base64, Hex, Base32 };

constexpr std::int8_t kNotInAlphabet = -1;

using ValueTable = std::array<std::int8_t, 256>;

// Value of each byte in an alphabet, or kNotInAlphabet.
constexpr ValueTable make_table(RunAlphabet alphabet) {
  ValueTable table{};
  for (auto& v : table) v = kNotInAlphabet;
  switch (alphabet) {
    case RunAlphabet::Base64:
      for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<std::int8_t>(c - 'A');
      for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 26);
      for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0' + 52);
      table['+'] = table['-'] = 62;
      table['/'] = table['_'] = 63;
      break;
    case RunAlphabet::Hex:
      for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
      for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
      for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
      break;
    case RunAlphabet::Base32:
      for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<std::int8_t>(c - 'A');
      for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<std::int8_t>(c - 'a');
      for (int c = '2'; c <= '7'; ++c) table[c] = static_cast<std::int8_t>(c - '2' + 26);
      break;
  }
  return table;
}

constexpr ValueTable kBase64 = make_table(RunAlphabet::Base64);
constexpr ValueTable kHex = make_table(RunAlphabet::Hex);
constexpr ValueTable kBase32 = make_table(RunAlphabet::Base32);

std::int8_t value_of(const ValueTable& table, char c) {
  return table[static_cast<unsigned char>(c)];
}

// Joins the values of the run's characters into one bit string, most significant bit first, and cuts
// it into bytes from the start; the bits left over at the end are dropped.
std::string decode_run(std::string_view run, const ValueTable& table, unsigned bits) {
  std::string out;
  out.reserve(run.size() * bits / 8);
  std::uint32_t acc = 0;
  unsigned held = 0;
  for (const char c : run) {
    acc = (acc << bits) | static_cast<std::uint32_t>(value_of(table, c));
    held += bits;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((acc >> held) & 0xFFU));
    }
    acc &= (1U << held) - 1U;
  }
  return out;
}

int hex_value(char c) { return value_of(kHex, c); }

struct NamedEntity {
  std::string_view body;
  char character;
};

constexpr std::array<NamedEntity, 10> kNamedEntities{{
    {"lt", '<'},
    {"gt", '>'},
    {"amp", '&'},
    {"sol", '/'},
    {"quot", '"'},
    {"apos", '\''},
    {"dash", '-'},
    {"colon", ':'},
    {"lowbar", '_'},
    {"hyphen", '-'},
}};

// The character of an entity body (the bytes between '&' and ';'), or nothing.
std::optional<std::uint32_t> entity_value(std::string_view body) {
  if (body.size() >= 2 && body[0] == '#' && (body[1] == 'x' || body[1] == 'X')) {
    return parse_digit_group(body.substr(2), 16);
  }
  if (!body.empty() && body[0] == '#') return parse_digit_group(body.substr(1), 10);
  for (const auto& entity : kNamedEntities) {
    if (entity.body == body) return static_cast<std::uint32_t>(entity.character);
  }
  return std::nullopt;
}

// Longest entity body: the ';' must lie within the 11 bytes after the '&'.
constexpr std::size_t kMaxEntityBody = 10;

// Appends the decoded text of `run` to `out` when its bytes are valid UTF-8 and mostly printable.
void decode_if_plausible(std::string_view run, const ValueTable& table, unsigned bits,
                         std::vector<std::string>& out) {
  std::string bytes = decode_run(run, table, bits);
  if (utf8::is_valid(bytes) && is_mostly_printable(bytes)) out.push_back(std::move(bytes));
}

// Decodes the maximal runs of `table`'s alphabet inside `run` (a base64 run, bounded by bytes that
// are in no alphabet) that are at least `len` bytes long, and of even length when `even`, until
// `out` holds `max_results` texts.
void decode_sub_runs(std::string_view run, std::size_t len, const ValueTable& table, unsigned bits,
                     bool even, std::size_t max_results, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i < run.size() && out.size() < max_results) {
    if (value_of(table, run[i]) == kNotInAlphabet) {
      ++i;
      continue;
    }
    const std::size_t from = i;
    while (i < run.size() && value_of(table, run[i]) != kNotInAlphabet) ++i;
    const std::size_t size = i - from;
    if (size < len || (even && size % 2 != 0)) continue;
    decode_if_plausible(run.substr(from, size), table, bits, out);
  }
}

}  // namespace

RunResults decode_runs(std::string_view text, std::size_t min_len, std::size_t max_results) {
  RunResults results;
  const std::size_t n = text.size();
  const std::size_t len = std::max<std::size_t>(min_len, 1);
  if (n < len || max_results == 0) return results;
  const auto in_base64 = [&](std::size_t at) { return value_of(kBase64, text[at]) != kNotInAlphabet; };

  // Maximal base64 runs of at least `len` bytes, found by probing the last byte a run starting at
  // `start` would need: a probe outside the alphabet skips `len` bytes at once. `start` is always 0
  // or just after a byte outside the alphabet.
  std::size_t start = 0;
  while (start + len <= n) {
    const std::size_t probe = start + len - 1;
    if (!in_base64(probe)) {
      start = probe + 1;
      continue;
    }
    std::size_t first = probe;
    while (first > start && in_base64(first - 1)) --first;
    if (first > start) {
      start = first;
      continue;
    }
    std::size_t end = probe + 1;
    while (end < n && in_base64(end)) ++end;
    const std::string_view run = text.substr(start, end - start);
    if (results.base64.size() < max_results) {
      decode_if_plausible(run, kBase64, 6, results.base64);
    }
    if (results.hex.size() < max_results) {
      decode_sub_runs(run, len, kHex, 4, true, max_results, results.hex);
    }
    if (results.base32.size() < max_results) {
      decode_sub_runs(run, len, kBase32, 5, false, max_results, results.base32);
    }
    if (results.base64.size() == max_results && results.hex.size() == max_results &&
        results.base32.size() == max_results) {
      break;
    }
    start = end + 1;
  }
  return results;
}

std::optional<std::string> url_decode(std::string_view text) {
  std::size_t i = text.find('%');
  if (i == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, i));
  std::size_t escapes = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (text[i] != '%') {
      std::size_t next = text.find('%', i);
      if (next == std::string_view::npos) next = n;
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    if (i + 2 < n) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi << 4 | lo));
        ++escapes;
        i += 3;
        continue;
      }
    }
    out.push_back('%');
    ++i;
  }
  if (escapes == 0 || !utf8::is_valid(out)) return std::nullopt;
  return out;
}

std::optional<std::string> html_decode(std::string_view text) {
  std::size_t i = text.find('&');
  if (i == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, i));
  std::size_t entities = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (text[i] != '&') {
      std::size_t next = text.find('&', i);
      if (next == std::string_view::npos) next = n;
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    const std::string_view reach = text.substr(i + 1, kMaxEntityBody + 1);
    const std::size_t semicolon = reach.find(';');
    if (semicolon != std::string_view::npos) {
      const auto value = entity_value(reach.substr(0, semicolon));
      if (value && utf8::is_scalar(*value)) {
        utf8::append(out, *value);
        ++entities;
        i += semicolon + 2;
        continue;
      }
    }
    out.push_back('&');
    ++i;
  }
  if (entities == 0) return std::nullopt;
  return out;
}

}  // namespace velkor::detection::canon::detail
