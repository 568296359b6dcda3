#pragma once
// Support for strict record readers: a parsed JSON form that keeps every object member in order with
// duplicates, and the checks and error texts that readers of fixed records share.
//
// A reader of record R with own keys K built on this:
//   1. parse_record(body, Trailing::Ignore or Reject)       → malformed JSON is an error of its own
//   2. object form: pick_fields(members, K)                  → a duplicate own key is a shape error;
//      absent required key → missing_field(key); unknown keys are skipped (already checked well-formed)
//      array form: compare the element count with |K|       → shorter: invalid_length(...) shape error
//   3. each field: read_string / read_optional_string / read_bool / read_i32 → wrong type: shape error
//
// Results carry a std::string error, so their value() does not compile: use has_value(), * and error().

#include <boost/system/result.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkor::json {

struct RecordMember;

// One JSON value as written, objects as their members in order with duplicate keys kept.
struct RecordValue {
  using Array = std::vector<RecordValue>;
  using Members = std::vector<RecordMember>;
  // null, true/false, an integer that fits int64, a larger one that fits uint64, any other number
  // (fraction, exponent or beyond uint64: the nearest double), a string (unescaped UTF-8), an array,
  // an object.
  using Data = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Members>;
  Data data;

  [[nodiscard]] bool is_null() const noexcept { return std::holds_alternative<std::nullptr_t>(data); }
  // Each returns the alternative, or nullptr when the value holds another. Points into this value.
  [[nodiscard]] const std::string* if_string() const noexcept { return std::get_if<std::string>(&data); }
  [[nodiscard]] const Array* if_array() const noexcept { return std::get_if<Array>(&data); }
  [[nodiscard]] const Members* if_object() const noexcept { return std::get_if<Members>(&data); }
};

struct RecordMember {
  std::string key;  // unescaped
  RecordValue value;
};

// What follows the first complete value.
enum class Trailing {
  Ignore,  // not examined at all (it may be anything, also invalid UTF-8)
  Reject,  // only white space may follow
};

// Parses the first JSON value of `text` (leading white space skipped) into a RecordValue, with the
// rules of parse_json: strict syntax, at most 128 levels, doubles read exactly, a non-finite number is
// an error. Unlike parse_json, duplicate keys are all kept. Anything malformed inside the value, also
// in members that a reader will skip, is an error; so is empty input.
// Error: a short message with the position, e.g. "unexpected end of input at line 1 column 9".
// Thread-safe. Throws only std::bad_alloc.
[[nodiscard]] boost::system::result<RecordValue, std::string> parse_record(std::string_view text, Trailing trailing);

// The value for error texts: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"" (strings longer than 64 bytes are cut at a character boundary and end in "..."),
// "sequence", "map".
[[nodiscard]] std::string describe_value(const RecordValue& v);

// "invalid type: <describe_value(v)>, expected <expected>", e.g.
// invalid_type(5, "a string") → "invalid type: integer `5`, expected a string".
[[nodiscard]] std::string invalid_type(const RecordValue& v, std::string_view expected);

// "invalid length <n>, expected <expected>", e.g.
// invalid_length(1, "struct DiffRequest with 2 elements") → "invalid length 1, expected struct DiffRequest with 2 elements".
[[nodiscard]] std::string invalid_length(std::size_t n, std::string_view expected);

// "missing field `<key>`" and "duplicate field `<key>`".
[[nodiscard]] std::string missing_field(std::string_view key);
[[nodiscard]] std::string duplicate_field(std::string_view key);

// Finds the record's own keys among an object's members (keys compared exactly, byte for byte).
// Returns one entry per key of `keys`, in that order: the member's value, or nullptr when absent.
// Members with other keys are skipped. Error: duplicate_field(key) for the first own key, in
// document order, that occurs a second time. The pointers point into `members`.
[[nodiscard]] boost::system::result<std::vector<const RecordValue*>, std::string> pick_fields(
    const RecordValue::Members& members, std::span<const std::string_view> keys);

// Field readers. Each returns the value or the invalid_type text with the expectation in brackets:
//   read_string           a string                               ("a string")
//   read_optional_string  a string, or null for no value         ("a string" — null is accepted)
//   read_bool             true or false                          ("a boolean")
//   read_i32              an integer in [-2^31, 2^31-1], without fraction or exponent ("i32");
//                         an integer outside: "invalid value: integer `3000000000`, expected i32"
// Returned views point into `v`.
[[nodiscard]] boost::system::result<std::string_view, std::string> read_string(const RecordValue& v);
[[nodiscard]] boost::system::result<std::optional<std::string_view>, std::string> read_optional_string(
    const RecordValue& v);
[[nodiscard]] boost::system::result<bool, std::string> read_bool(const RecordValue& v);
[[nodiscard]] boost::system::result<std::int32_t, std::string> read_i32(const RecordValue& v);

}  // namespace velkor::json
