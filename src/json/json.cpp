/*
 * Reads JSON through boost::json's basic_parser driven by ValueHandler and writes boost::json
 * values back as compact JSON text. While parsing, ValueHandler pushes every value onto a
 * value_stack. For fractions and exponents it replaces the parser's approximate double with one
 * computed exactly from the number text, which NumberText collects across split parts. Writing
 * walks the value recursively: write_value sorts each object's members by key bytes, append_double
 * picks plain or exponent notation from the shortest round-trip digits, and append_json_string
 * escapes strings, skipping eight bytes at a time through needs_escape_in_8.
 */
#include "src/json/json.hpp"

#include "src/json/json_parse_support.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velkor::json {
namespace json = boost::json;

namespace {

// basic_parser handler that builds a boost::json::value, reading doubles exactly.
struct ValueHandler {
  // basic_parser requires these limits from its handler; they are set to the largest sizes
  // boost::json containers can hold.
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack stack;
  // Collects the text of a number that the parser delivers in several parts, so on_double can
  // convert the complete digits.
  detail::NumberText number;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(std::size_t n, json::error_code&) {
    // n is the count of key/value pairs the stack has collected for this object; the stack then
    // builds the object from them.
    stack.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t n, json::error_code&) {
    stack.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    stack.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    stack.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number.add_part(std::string_view(s.data(), s.size()));
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view s, json::error_code&) {
    (void)number.finish(std::string_view(s.data(), s.size()));
    stack.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view s, json::error_code&) {
    (void)number.finish(std::string_view(s.data(), s.size()));
    stack.push_uint64(u);
    return true;
  }
  bool on_double(double approx, json::string_view s, json::error_code& ec) {
    const auto exact = detail::exact_double(number.finish(std::string_view(s.data(), s.size())), approx);
    if (!exact) {
      // When exact_double yields no value, as for a non-finite number such as "1e400", parsing
      // stops with this error code.
      ec = json::error::exponent_overflow;
      return false;
    }
    stack.push_double(*exact);
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    stack.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    stack.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "7e-01", "1.2345e+02", "-0e+00".
  char buf[64];
  // Without a precision argument, scientific to_chars gives the shortest digits that read back to
  // the same double.
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.starts_with('-')) {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  const std::string_view exp_text = sci.substr(e + 1);
  // from_chars does not accept a leading '+', so it is skipped; a '-' is parsed as part of the
  // exponent.
  std::from_chars(exp_text.data() + (exp_text.starts_with('+') ? 1 : 0), exp_text.data() + exp_text.size(), exp10);

  const int length = static_cast<int>(digits.size());
  // Example 123.45: "1.2345e+02" gives digits "12345", length 5 and exp10 2, so k is -2 and kk is
  // 3.
  const int k = exp10 - (length - 1);  // value = digits × 10^k
  const int kk = exp10 + 1;            // 10^(kk-1) <= value < 10^kk
  // Integral values below 10^16 keep ".0": 100 gives digits "1" and k 2, so the output is "100.0";
  // -0.0 gives "-" then "0.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // The exponent form has no '+' sign and no padding: 1e16 has kk 17 and is written "1e16".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

template <class Int>
void append_integer(std::string& out, Int i) {
  // 24 bytes hold any int64 or uint64: at most 20 digits, or a sign and 19 digits.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

std::string_view view(json::string_view s) { return {s.data(), s.size()}; }

void write_value(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      out += "null";
      return;
    case json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case json::kind::int64:
      append_integer(out, v.get_int64());
      return;
    case json::kind::uint64:
      append_integer(out, v.get_uint64());
      return;
    case json::kind::double_:
      append_double(out, v.get_double());
      return;
    case json::kind::string:
      append_json_string(out, view(v.get_string()));
      return;
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const json::value& item : v.get_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
      }
      out += ']';
      return;
    }
    case json::kind::object: {
      const json::object& object = v.get_object();
      // Pointers are sorted instead of members, so the object is left untouched and no values are
      // copied.
      std::vector<const json::key_value_pair*> members;
      members.reserve(object.size());
      for (const json::key_value_pair& kv : object) members.push_back(&kv);
      // std::string_view compares bytes as unsigned char: UTF-8 byte order.
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return view(a->key()) < view(b->key()); });
      out += '{';
      bool first = true;
      for (const json::key_value_pair* kv : members) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, view(kv->key()));
        out += ':';
        write_value(out, kv->value());
      }
      out += '}';
      return;
    }
  }
}

// True when one of the eight bytes at `p` is below 0x20, '"' or '\\'. Exact: the tests for a zero
// byte and for a byte below 0x20 set a byte's high bit only when some byte of the word qualifies.
bool needs_escape_in_8(const char* p) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  // Subtracting 1 from each byte borrows into the high bit only where the byte is zero or the
  // borrow chain starts, and masking with ~v keeps only bytes that were below 0x80.
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  // XOR with a word of repeated '"' or '\\' turns exactly the matching bytes into zero, so the
  // zero-byte test finds them.
  return (below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

}  // namespace

boost::system::result<json::value, std::string> parse_json(std::string_view text) {
  json::basic_parser<ValueHandler> parser(detail::strict_parse_options());
  // The value_stack must be reset before the first push, or parsing has nowhere to build the
  // value.
  parser.handler().stack.reset();
  // A returned message means failure; with reject_trailing, anything but white space after the
  // value counts as an error.
  if (auto problem = detail::run_parser(parser, text, /*reject_trailing=*/true)) {
    return {boost::system::in_place_error, std::move(*problem)};
  }
  // release hands over the single finished value built on the stack.
  return {boost::system::in_place_value, parser.handler().stack.release()};
}

std::string write_sorted(const json::value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Eight bytes at a time while none of them needs an escape (most text has no such byte).
    while (i + 8 <= s.size() && !needs_escape_in_8(s.data() + i)) i += 8;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes that need no escape stay in the pending run and are later copied in one append.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The pending unescaped run is flushed before the escape so that output order is kept.
    out.append(s, run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // Copies the run after the last escaped byte, or the whole string when nothing was escaped.
  out.append(s, run_start, std::string_view::npos);
  out += '"';
}

}  // namespace velkor::json
