/*
 * Tracks the head of each HTTP answer from libcurl's raw header lines and checks outgoing names
 * and values. on_line runs a small state machine on in_head_: a status line resets the collected
 * fields, the status and the location and opens a head. Field and continuation lines are added
 * only while a head is open. A blank line closes the head and marks it complete only for a status
 * of 200 or more. is_http_token and is_sendable_field_value are independent byte checks for
 * methods, field names and field values.
 */
#include "src/http/http_response_head.hpp"

#include "src/text/ascii_case.hpp"

#include <algorithm>
#include <string>

namespace velkor::http::detail {
namespace {

// Status code of "HTTP/x[.y] NNN [reason]"; 0 when the line does not carry three digits there.
unsigned parse_status(std::string_view line) {
  const auto space = line.find(' ');
  // Three characters must follow the first space: "HTTP/2 20" gives 0.
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  unsigned code = 0;
  // Digits are read from the three bytes right after the space: "HTTP/1.1 302 Found" gives 3, 30,
  // 302.
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    const char c = line[i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + static_cast<unsigned>(c - '0');
  }
  return code;
}

}  // namespace

void ResponseHeadCollector::on_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    headers_.clear();
    status_ = parse_status(line);
    in_head_ = true;
    location_.clear();
    head_complete_ = false;
    return;
  }
  if (!in_head_) return;  // trailer fields, or noise before any status line
  if (line.empty()) {
    in_head_ = false;
    // An interim answer such as "HTTP/1.1 100 Continue" closes its head with head_complete_ still
    // false, and its fields are dropped at the next status line.
    head_complete_ = status_ >= 200;
    return;
  }
  if (is_ows(line.front())) {
    // A continuation line arriving before any field is discarded.
    if (!headers_.empty()) {
      std::string& value = headers_.back().second;
      const std::string_view more = trim_ows(line);
      // The single space is added only when both parts are non-empty, so joining "a" and "  b"
      // gives "a b".
      if (!value.empty() && !more.empty()) value += ' ';
      value += more;
    }
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  headers_.emplace_back(std::string(name), std::string(trim_ows(line.substr(colon + 1))));
  // Only the first Location of the current answer is kept; later ones stay in headers_ but do not
  // replace location_.
  if (location_.empty() && text::iequals_ascii(name, "location")) location_ = headers_.back().second;
}

bool is_http_token(std::string_view s) noexcept {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_sendable_field_value(std::string_view s) noexcept {
  return std::none_of(s.begin(), s.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab is the one control byte below 0x20 let through; DEL is refused, and bytes above 0x7F
    // pass.
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

}  // namespace velkor::http::detail
