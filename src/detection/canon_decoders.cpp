#include "src/detection/canon_decoders.hpp"

#include <array>
#include <cstdint>

#include "src/detection/canon.hpp"
#include "src/detection/canon_digits.hpp"
#include "src/detection/canon_utf8.hpp"

namespace velkor::detection::canon::detail {

namespace {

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

constexpr unsigned bits_per_char(RunAlphabet alphabet) {
  switch (alphabet) {
    case RunAlphabet::Base64:
      return 6;
    case RunAlphabet::Hex:
      return 4;
    case RunAlphabet::Base32:
      return 5;
  }
  return 0;
}

const ValueTable& table_for(RunAlphabet alphabet) {
  switch (alphabet) {
    case RunAlphabet::Base64:
      return kBase64;
    case RunAlphabet::Hex:
      return kHex;
    case RunAlphabet::Base32:
      break;
  }
  return kBase32;
}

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

}  // namespace

void decode_runs(RunAlphabet alphabet, std::string_view text, std::size_t min_len,
                 std::size_t max_results, std::vector<std::string>& results) {
  const ValueTable& table = table_for(alphabet);
  const unsigned bits = bits_per_char(alphabet);
  std::size_t found = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && found < max_results) {
    if (value_of(table, text[i]) == kNotInAlphabet) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < n && value_of(table, text[i]) != kNotInAlphabet) ++i;
    const std::size_t len = i - start;
    if (len < min_len || (alphabet == RunAlphabet::Hex && len % 2 != 0)) continue;
    std::string bytes = decode_run(text.substr(start, len), table, bits);
    if (utf8::is_valid(bytes) && is_mostly_printable(bytes)) {
      results.push_back(std::move(bytes));
      ++found;
    }
  }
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
