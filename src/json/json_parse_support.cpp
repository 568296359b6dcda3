/*
 * Holds what the JSON readers share: strict parser settings, the gathering and exact conversion of
 * number text, and parse-error wording with a line and column. A handler feeds number pieces to
 * NumberText and converts the finished text with exact_double. run_parser turns a failure into
 * text through describe_parse_failure and parse_error_text.
 */
#include "src/json/json_parse_support.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace velkor::json::detail {

boost::json::parse_options strict_parse_options() noexcept {
  boost::json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  return options;
}

// A previous finish leaves its text in place so the view it returned stays valid; the first piece
// of the next number discards that text.
void NumberText::add_part(std::string_view part) {
  if (finished_) {
    text_.clear();
    finished_ = false;
  }
  text_.append(part);
}

std::string_view NumberText::finish(std::string_view last) {
  if (finished_) text_.clear();
  finished_ = true;
  if (text_.empty()) return last;  // the usual case: the number came in one piece
  text_.append(last);
  return text_;
}

std::optional<double> exact_double(std::string_view text, double approx) noexcept {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(value)) return value;
  // Out of range with a parser estimate below 1 in magnitude means underflow: "1e-400" gives 0.0
  // and "-1e-400" gives -0.0. An infinite or large estimate means overflow and gives nothing.
  if (ec == std::errc::result_out_of_range && std::isfinite(approx) && std::fabs(approx) < 1.0) {
    return text.starts_with('-') ? -0.0 : 0.0;  // below the smallest double: rounds to zero
  }
  return std::nullopt;
}

std::string parse_error_text(std::string_view text, std::size_t offset, std::string_view what) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string out(what);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(offset - line_start + 1);
  return out;
}

std::string describe_parse_failure(boost::json::error_code ec) {
  using boost::json::error;
  if (ec == error::incomplete) return "unexpected end of input";
  if (ec == error::too_deep) return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  if (ec == error::exponent_overflow) return "number out of range";
  if (ec == error::illegal_leading_surrogate || ec == error::illegal_trailing_surrogate) {
    return "unpaired surrogate in a \\u escape";
  }
  return ec.message();
}

}  // namespace velkor::json::detail
