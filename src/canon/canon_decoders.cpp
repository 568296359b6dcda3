#include "src/canon/canon_decoders.hpp"

#include <array>
#include <cstdint>

#include "src/canon/canon_digits.hpp"
#include "src/text/utf8.hpp"

namespace velkor::canon::detail {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

std::optional<std::string> url_decode(std::string_view text) {
  auto out = decode_marked(text, '%', [](std::string_view t, std::size_t i, std::string& out) -> std::size_t {
    if (i + 2 >= t.size()) return 0;
    const int hi = hex_value(t[i + 1]);
    const int lo = hex_value(t[i + 2]);
    if (hi < 0 || lo < 0) return 0;
    out.push_back(static_cast<char>(hi << 4 | lo));
    return 3;
  });
  if (out && !text::utf8::is_valid(*out)) return std::nullopt;
  return out;
}

std::optional<std::string> html_decode(std::string_view text) {
  return decode_marked(text, '&', [](std::string_view t, std::size_t i, std::string& out) -> std::size_t {
    const std::string_view reach = t.substr(i + 1, kMaxEntityBody + 1);
    const std::size_t semicolon = reach.find(';');
    if (semicolon == std::string_view::npos) return 0;
    const auto value = entity_value(reach.substr(0, semicolon));
    if (!value || !text::utf8::is_scalar(*value)) return 0;
    text::utf8::append(out, *value);
    return semicolon + 2;
  });
}

}  // namespace velkor::canon::detail
