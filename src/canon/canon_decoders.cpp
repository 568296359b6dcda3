#include "src/canon/canon_decoders.hpp"

#include <array>
#include <cstdint>

#include "src/canon/canon_digits.hpp"
#include "src/text/utf8.hpp"

namespace velkor::detection::canon::detail {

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
