#include "src/cloud/rfc3339.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velkor::cloud {
namespace {

// Reads exactly `count` ASCII digits at `pos` and advances past them.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  if (text.size() - pos < count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, std::string_view choices) {
  if (pos >= text.size() || choices.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<model::UtcTime> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  const auto year_value = digits(text, pos, 4);
  if (!year_value || !expect(text, pos, "-")) return std::nullopt;
  const auto month_value = digits(text, pos, 2);
  if (!month_value || !expect(text, pos, "-")) return std::nullopt;
  const auto day_value = digits(text, pos, 2);
  if (!day_value || !expect(text, pos, "Tt ")) return std::nullopt;
  const auto hour_value = digits(text, pos, 2);
  if (!hour_value || !expect(text, pos, ":")) return std::nullopt;
  const auto minute_value = digits(text, pos, 2);
  if (!minute_value || !expect(text, pos, ":")) return std::nullopt;
  const auto second_value = digits(text, pos, 2);
  if (!second_value) return std::nullopt;

  const year_month_day date{year{*year_value}, month{static_cast<unsigned>(*month_value)},
                            day{static_cast<unsigned>(*day_value)}};
  if (!date.ok() || *hour_value > 23 || *minute_value > 59 || *second_value > 60) return std::nullopt;

  nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += nanoseconds{(text[pos] - '0') * scale};
      scale /= 10;
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }

  minutes offset{0};
  if (expect(text, pos, "Zz")) {
    // UTC
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    const auto offset_hours = digits(text, pos, 2);
    if (!offset_hours || !expect(text, pos, ":")) return std::nullopt;
    const auto offset_minutes = digits(text, pos, 2);
    if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    offset = hours{*offset_hours} + minutes{*offset_minutes};
    if (negative) offset = -offset;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // Whole seconds and the fraction apart: a nanosecond count since 1970 would overflow outside 1677-2262.
  const sys_seconds local = sys_days{date} + hours{*hour_value} + minutes{*minute_value} + seconds{*second_value};
  return model::UtcTime{local - offset, fraction};
}

}  // namespace velkor::cloud
