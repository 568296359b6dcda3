#pragma once
// Free-form JSON: the one reader and the one writer for boost::json::value.

#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace velkor::json {

// Parses `text` as exactly one JSON value; white space may surround it, anything else after it is an
// error.
//
//   rule                 | behaviour
//   ---------------------|--------------------------------------------------------------------------
//   syntax               | strict RFC 8259: no comments, no trailing commas, strings valid UTF-8,
//                        | \u escapes paired correctly
//   nesting              | at most 128 levels of arrays/objects; deeper is an error
//   integers             | int64 when they fit, else uint64, else a double
//   fractions/exponents  | the double nearest to the decimal text (exact, not the parser's estimate)
//   non-finite numbers   | an error ("1e400"); a number below the smallest double becomes 0
//   duplicate keys       | the last value wins (at the position of the first)
//
// Error: a short message with the position, e.g. "trailing characters at line 1 column 9".
// Thread-safe (no shared state). Throws only std::bad_alloc.
// Note: boost::system::result<T, std::string>::value() does not compile; use has_value(), * and error().
[[nodiscard]] boost::system::result<boost::json::value, std::string> parse_json(std::string_view text);

// Writes `v` as compact JSON (no white space):
//   - object keys in ascending byte order at every depth (a key's UTF-8 bytes compared unsigned);
//   - strings as append_json_string writes them;
//   - integers exactly; doubles with the fewest digits that read back to the same double, in plain
//     notation when the decimal exponent is from -5 to 15 and with an exponent otherwise, and an
//     integral double keeps ".0": 0.7 → 0.7, 1.0 → 1.0, 1e16 → 1e16, 1.5e-7 → 1.5e-7, -0.0 → -0.0;
//   - a non-finite double (which JSON cannot hold) as null.
// Example: {"b":[1.0,"é"],"a":{"d":1,"c":2}} → {"a":{"c":2,"d":1},"b":[1.0,"é"]}
// Thread-safe. Throws only std::bad_alloc.
[[nodiscard]] std::string write_sorted(const boost::json::value& v);

// Appends `s` to `out` as a JSON string literal, quotes included: '"' and '\' are escaped, control
// characters become \b \f \n \r \t or \u00XX (lower-case hex), every other byte (UTF-8 beyond ASCII
// included) is copied unchanged. `s` should be UTF-8. Example: a"b<LF>é → "a\"b\né".
void append_json_string(std::string& out, std::string_view s);

}  // namespace velkor::json
