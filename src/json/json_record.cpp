/*
 * Parses JSON into a RecordValue tree that keeps every object member in order, duplicates
 * included, and supplies the checks and error texts that fixed-record readers use. A basic_parser
 * calls RecordHandler for each token. The handler keeps a stack of open arrays and objects and
 * hands each finished value to the innermost one, or makes it the root. parse_record returns that
 * root. pick_fields finds a record's own keys among the members, and the read_ functions check
 * each field's type, using describe_value for their messages.
 */
#include "src/json/json_record.hpp"

#include "src/json/json.hpp"
#include "src/json/json_parse_support.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <limits>
#include <utility>

namespace velkor::json {
namespace json = boost::json;
using boost::system::in_place_error;
using boost::system::in_place_value;

namespace {

// Converts Boost's string view to the standard one without copying.
std::string_view view(json::string_view s) { return {s.data(), s.size()}; }

// basic_parser handler that builds a RecordValue, keeping members in order with duplicates.
struct RecordHandler {
  // basic_parser reads these limits from its handler; the largest size_t leaves counts and lengths
  // bounded only by memory.
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  // One open container: arrays fill items, while objects fill members and keep the pending key.
  struct Frame {
    bool object = false;
    RecordValue::Array items;
    RecordValue::Members members;
    std::string key;  // key of the member whose value comes next
  };

  std::vector<Frame> open;  // the arrays and objects not yet closed, outermost first
  // Set when the outermost value completes; parse_record dereferences it only after run_parser
  // succeeds, and success means a whole value was read.
  std::optional<RecordValue> root;
  // Keys and strings never overlap, so one buffer serves both. It is cleared after each move
  // because a moved-from string is only valid, with unspecified contents.
  std::string chars;  // pieces of the string or key being read
  detail::NumberText number;

  // With no container open, the value is the whole document. Otherwise it joins the innermost
  // container, under the key the last on_key stored when that container is an object.
  void put(RecordValue v) {
    if (open.empty()) {
      root = std::move(v);
      return;
    }
    Frame& f = open.back();
    if (f.object) {
      f.members.push_back(RecordMember{std::move(f.key), std::move(v)});
      f.key.clear();
    } else {
      f.items.push_back(std::move(v));
    }
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    open.emplace_back().object = true;
    return true;
  }
  // The members are moved out before pop_back destroys the frame, and put runs after the pop so
  // the finished object goes to its parent.
  bool on_object_end(std::size_t, json::error_code&) {
    RecordValue v{std::move(open.back().members)};
    open.pop_back();
    put(std::move(v));
    return true;
  }
  bool on_array_begin(json::error_code&) {
    open.emplace_back().object = false;
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) {
    RecordValue v{std::move(open.back().items)};
    open.pop_back();
    put(std::move(v));
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    chars.append(view(s));
    return true;
  }
  // The parser may split a key into parts; the final part arrives here, and the whole key waits in
  // the frame until its value is put.
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    chars.append(view(s));
    open.back().key = std::move(chars);
    chars.clear();
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    chars.append(view(s));
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    chars.append(view(s));
    put(RecordValue{std::move(chars)});
    chars.clear();
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number.add_part(view(s));
    return true;
  }
  // finish is called even though the text is unused, so that the next number's first part replaces
  // this number's pieces instead of extending them.
  bool on_int64(std::int64_t i, json::string_view s, json::error_code&) {
    (void)number.finish(view(s));
    put(RecordValue{i});
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view s, json::error_code&) {
    (void)number.finish(view(s));
    put(RecordValue{u});
    return true;
  }
  // A number whose nearest double is not finite is rejected with exponent_overflow; returning
  // false stops the parser, and describe_parse_failure reports "number out of range".
  bool on_double(double approx, json::string_view s, json::error_code& ec) {
    const auto exact = detail::exact_double(number.finish(view(s)), approx);
    if (!exact) {
      ec = json::error::exponent_overflow;
      return false;
    }
    put(RecordValue{*exact});
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    put(RecordValue{b});
    return true;
  }
  bool on_null(json::error_code&) {
    put(RecordValue{nullptr});
    return true;
  }
  // basic_parser requires these handlers; the strict options reject comments as malformed input.
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

constexpr std::size_t kShownStringBytes = 64;

// `s` cut to at most kShownStringBytes at a UTF-8 character boundary.
std::string_view shown_prefix(std::string_view s) {
  // Example: if bytes 63 and 64 form one two-byte character, s[64] is a continuation byte
  // (10xxxxxx), so end backs up to 63 and the character is dropped whole.
  if (s.size() <= kShownStringBytes) return s;
  std::size_t end = kShownStringBytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

template <class Number>
std::string number_text(Number n) {
  // 32 bytes hold any 64-bit integer: at most 20 digits plus a sign.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, res.ptr);
}

}  // namespace

boost::system::result<RecordValue, std::string> parse_record(std::string_view text, Trailing trailing) {
  json::basic_parser<RecordHandler> parser(detail::strict_parse_options());
  // A syntax error, a non-finite number or, with Trailing::Reject, trailing text all arrive here
  // as one message carrying the position.
  if (auto problem = detail::run_parser(parser, text, trailing == Trailing::Reject)) {
    return {in_place_error, std::move(*problem)};
  }
  return {in_place_value, std::move(*parser.handler().root)};
}

std::string describe_value(const RecordValue& v) {
  struct Describe {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
    std::string operator()(std::int64_t i) const { return "integer `" + number_text(i) + "`"; }
    std::string operator()(std::uint64_t u) const { return "integer `" + number_text(u) + "`"; }
    std::string operator()(double d) const {
      std::string out = "floating point `";
      // Doubles are written through write_sorted as a JSON value, so the text matches the
      // program's JSON output.
      std::string written = write_sorted(json::value(d));
      out += written;
      out += '`';
      return out;
    }
    std::string operator()(const std::string& s) const {
      std::string out = "string ";
      const std::string_view shown = shown_prefix(s);
      append_json_string(out, shown);
      // The "..." goes just before the last character, the closing quote, so a cut string reads
      // "abc...".
      if (shown.size() < s.size()) out.insert(out.size() - 1, "...");
      return out;
    }
    std::string operator()(const RecordValue::Array&) const { return "sequence"; }
    std::string operator()(const RecordValue::Members&) const { return "map"; }
  };
  return std::visit(Describe{}, v.data);
}

std::string invalid_type(const RecordValue& v, std::string_view expected) {
  std::string out = "invalid type: ";
  out += describe_value(v);
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string out = "invalid length ";
  out += std::to_string(n);
  out += ", expected ";
  out += expected;
  return out;
}

std::string missing_field(std::string_view key) {
  std::string out = "missing field `";
  out += key;
  out += '`';
  return out;
}

std::string duplicate_field(std::string_view key) {
  std::string out = "duplicate field `";
  out += key;
  out += '`';
  return out;
}

boost::system::result<std::vector<const RecordValue*>, std::string> pick_fields(
    const RecordValue::Members& members, std::span<const std::string_view> keys) {
  // Slots start as nullptr, which marks a field as absent.
  std::vector<const RecordValue*> found(keys.size(), nullptr);
  // Each member is compared with every key; break stops at the first matching slot. Example: with
  // keys {"a","b"} and members a, c, a, the third member finds slot 0 filled and returns duplicate
  // field `a`.
  for (const RecordMember& m : members) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (m.key != keys[i]) continue;
      if (found[i] != nullptr) return {in_place_error, duplicate_field(keys[i])};
      found[i] = &m.value;
      break;
    }
  }
  return {in_place_value, std::move(found)};
}

boost::system::result<std::string_view, std::string> read_string(const RecordValue& v) {
  if (const std::string* s = v.if_string()) return {in_place_value, std::string_view(*s)};
  return {in_place_error, invalid_type(v, "a string")};
}

boost::system::result<std::optional<std::string_view>, std::string> read_optional_string(const RecordValue& v) {
  if (v.is_null()) return {in_place_value, std::nullopt};
  if (const std::string* s = v.if_string()) return {in_place_value, std::string_view(*s)};
  return {in_place_error, invalid_type(v, "a string")};
}

boost::system::result<bool, std::string> read_bool(const RecordValue& v) {
  if (const bool* b = std::get_if<bool>(&v.data)) return {in_place_value, *b};
  return {in_place_error, invalid_type(v, "a boolean")};
}

boost::system::result<std::int32_t, std::string> read_i32(const RecordValue& v) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (const std::int64_t* i = std::get_if<std::int64_t>(&v.data)) {
    if (*i >= kMin && *i <= kMax) return {in_place_value, static_cast<std::int32_t>(*i)};
    return {in_place_error, "invalid value: " + describe_value(v) + ", expected i32"};
  }
  // A uint64 alternative holds only integers above the int64 maximum, so it is always out of range
  // for i32, not of the wrong type.
  if (std::holds_alternative<std::uint64_t>(v.data)) {
    return {in_place_error, "invalid value: " + describe_value(v) + ", expected i32"};
  }
  // Doubles, strings, booleans, null, arrays and objects fall through to a type error.
  return {in_place_error, invalid_type(v, "i32")};
}

}  // namespace velkor::json
