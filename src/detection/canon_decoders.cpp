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
// Decodes `run` into `out` and gives true when the bytes are valid UTF-8. The bytes are checked as
// they are produced, so a run whose first bytes are already not UTF-8 is given up early.
bool decode_run(std::string_view run, const ValueTable& table, unsigned bits, std::string& out) {
  out.clear();
  std::size_t checked = 0;
  std::size_t next_check = 4;  // after 4, 8, 16, ... characters of the run
  std::uint32_t acc = 0;
  unsigned held = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    acc = (acc << bits) | static_cast<std::uint32_t>(value_of(table, run[i]));
    held += bits;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((acc >> held) & 0xFFU));
    }
    acc &= (1U << held) - 1U;
    if (i + 1 == next_check) {
      checked = utf8::validate_from(out, checked);
      if (checked == std::string_view::npos) return false;
      next_check *= 2;
    }
  }
  return utf8::validate_from(out, checked) == out.size();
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

// Calls `on_run(start, end)` for each maximal run of `table`'s alphabet in `text` that is at least
// `len` (>= 1) bytes long, from left to right, until it returns false. Runs are found by probing the
// last byte a run starting at `start` would need: a probe outside the alphabet skips `len` bytes at
// once. `start` is always 0 or just after a byte outside the alphabet.
template <typename OnRun>
void for_each_long_run(std::string_view text, const ValueTable& table, std::size_t len,
                       OnRun&& on_run) {
  const std::size_t n = text.size();
  const auto inside = [&](std::size_t at) { return value_of(table, text[at]) != kNotInAlphabet; };
  std::size_t start = 0;
  while (start + len <= n) {
    const std::size_t probe = start + len - 1;
    if (!inside(probe)) {
      start = probe + 1;
      continue;
    }
    std::size_t first = probe;
    while (first > start && inside(first - 1)) --first;
    if (first > start) {
      start = first;
      continue;
    }
    std::size_t end = probe + 1;
    while (end < n && inside(end)) ++end;
    if (!on_run(start, end)) return;
    start = end + 1;
  }
}

// One run decoder: its alphabet, its bits per character, its results and a scratch buffer.
class RunDecoder {
 public:
  RunDecoder(const ValueTable& table, unsigned bits, bool even, std::size_t max_results,
             std::vector<std::string>& out)
      : table_(table), bits_(bits), even_(even), max_results_(max_results), out_(out) {}

  [[nodiscard]] bool full() const { return out_.size() >= max_results_; }

  // Decodes `run` (a maximal run of this alphabet, long enough) and keeps its text when its bytes
  // are valid UTF-8 and mostly printable.
  void decode(std::string_view run) {
    if (even_ && run.size() % 2 != 0) return;
    if (decode_run(run, table_, bits_, scratch_) && is_mostly_printable(scratch_)) {
      out_.push_back(scratch_);
    }
  }

  // Decodes this alphabet's long runs inside `run`, a base64 run: since the alphabet lies inside the
  // base64 one, a maximal run inside it is a maximal run of the whole text.
  void decode_inside(std::string_view run, std::size_t len) {
    for_each_long_run(run, table_, len, [&](std::size_t start, std::size_t end) {
      decode(run.substr(start, end - start));
      return !full();
    });
  }

 private:
  const ValueTable& table_;
  unsigned bits_;
  bool even_;
  std::size_t max_results_;
  std::vector<std::string>& out_;
  std::string scratch_;
};

}  // namespace

RunResults decode_runs(std::string_view text, std::size_t min_len, std::size_t max_results) {
  RunResults results;
  const std::size_t len = std::max<std::size_t>(min_len, 1);
  if (max_results == 0) return results;
  RunDecoder base64(kBase64, 6, false, max_results, results.base64);
  RunDecoder hex(kHex, 4, true, max_results, results.hex);
  RunDecoder base32(kBase32, 5, false, max_results, results.base32);
  for_each_long_run(text, kBase64, len, [&](std::size_t start, std::size_t end) {
    const std::string_view run = text.substr(start, end - start);
    if (!base64.full()) base64.decode(run);
    if (!hex.full()) hex.decode_inside(run, len);
    if (!base32.full()) base32.decode_inside(run, len);
    return !(base64.full() && hex.full() && base32.full());
  });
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
