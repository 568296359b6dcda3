#pragma once
// Collects the header fields of the final HTTP answer from the raw header lines that libcurl hands to
// its header callback (status lines, fields and blank lines of every answer of an exchange).

#include "src/http/header_list.hpp"

#include <string>
#include <string_view>

namespace velkor::http::detail {

// Feed every line in the order libcurl delivers it. A status line ("HTTP/1.1 302 Found", "HTTP/2 200")
// starts a new answer and drops the fields collected so far, so after a redirect chain or 1xx interim
// answers only the last answer's fields remain. Lines after the blank line that ends a head (trailer
// fields) are ignored, as are lines without a colon. A line that starts with a space or tab continues
// the previous field's value (joined with one space).
//
// Thread-safety: none; one collector per transfer.
class ResponseHeadCollector {
 public:
  // `line` is one line with or without its line ending.
  void on_line(std::string_view line);

  // True once the head of a final (not 1xx interim) answer has arrived in full: a status of 200 or more
  // and the blank line after its fields. A redirect is such an answer too; the client decides whether
  // to follow it.
  [[nodiscard]] bool head_complete() const noexcept { return head_complete_; }

  // The value of the current answer's first Location field; empty when it has none.
  [[nodiscard]] const std::string& location() const noexcept { return location_; }

  // The status code of the last status line seen; 0 before any.
  [[nodiscard]] unsigned status() const noexcept { return status_; }

  // The fields collected so far; moves them out.
  [[nodiscard]] HeaderList take_headers() noexcept { return std::move(headers_); }

 private:
  HeaderList headers_;
  unsigned status_ = 0;
  std::string location_;
  bool in_head_ = false;
  bool head_complete_ = false;
};

// True when `s` is a non-empty HTTP token (RFC 9110 tchar), as methods and field names must be.
[[nodiscard]] bool is_http_token(std::string_view s) noexcept;

// True when `s` may be sent as a field value: no control character other than HTAB (no byte below 0x20
// but 0x09, no DEL). Bytes above 0x7F are allowed. Example: "abc\x01def" -> false.
[[nodiscard]] bool is_sendable_field_value(std::string_view s) noexcept;

}  // namespace velkor::http::detail
