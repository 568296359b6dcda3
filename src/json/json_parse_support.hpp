#pragma once
// What the two JSON readers (parse_json, parse_record) share: the parser options, exact number reading
// and the wording of parse errors.

#include <boost/json/basic_parser.hpp>
#include <boost/json/error.hpp>
#include <boost/json/parse_options.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::json::detail {

// Deepest nesting of arrays and objects accepted; one more level is malformed input.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Strict RFC 8259 JSON (no comments, no trailing commas, valid UTF-8) nested at most kMaxJsonDepth.
[[nodiscard]] boost::json::parse_options strict_parse_options() noexcept;

// Gathers the source text of one number, which the parser may hand over in several pieces.
class NumberText {
 public:
  void add_part(std::string_view part);
  // The whole text, given its last piece. The view points into `last` or into this object and is
  // valid until the next call on this object.
  [[nodiscard]] std::string_view finish(std::string_view last);

 private:
  std::string text_;
  bool finished_ = false;  // text_ holds a number already handed out
};

// The double nearest to the decimal number `text` (JSON number syntax). `approx` is the parser's own
// reading of the same text, used only to tell overflow from underflow. Returns nothing when the value
// is not finite as a double (1e400); a value too small for a double is zero with the text's sign.
[[nodiscard]] std::optional<double> exact_double(std::string_view text, double approx) noexcept;

// Error text "<what> at line L column C" for a failure at byte `offset` of `text` (lines and columns
// count from 1, columns in bytes).
[[nodiscard]] std::string parse_error_text(std::string_view text, std::size_t offset, std::string_view what);

// Runs `parser` over the whole of `text` in one go. Returns an error text, or nothing on success. With
// `reject_trailing`, anything but white space after the first complete value is an error; without, it
// is ignored. Throws only what the handler throws (std::bad_alloc).
template <class Handler>
[[nodiscard]] std::optional<std::string> run_parser(boost::json::basic_parser<Handler>& parser,
                                                    std::string_view text, bool reject_trailing);

[[nodiscard]] std::string describe_parse_failure(boost::json::error_code ec);

template <class Handler>
std::optional<std::string> run_parser(boost::json::basic_parser<Handler>& parser, std::string_view text,
                                      bool reject_trailing) {
  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return parse_error_text(text, used, describe_parse_failure(ec));
  if (reject_trailing && used < text.size()) return parse_error_text(text, used, "trailing characters");
  return std::nullopt;
}

}  // namespace velkor::json::detail
