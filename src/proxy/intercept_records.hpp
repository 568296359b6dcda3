#pragma once
// The records of the two local check routes: the request bodies of POST /intercept/diff and
// POST /intercept/command, and the verdict both answer with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

#include "src/http/http_message.hpp"
#include "src/model/finding.hpp"

namespace velkor::proxy {

/// Body of POST /intercept/diff. `diff` is taken as it comes (not trimmed); `source` is free text of
/// the caller that nothing uses (JSON null and an absent key both give nullopt).
struct DiffRequest {
  std::string diff;
  std::optional<std::string> source;
};

/// Body of POST /intercept/command: one shell command line, taken as it comes (not trimmed).
struct CommandRequest {
  std::string command;
};

/// The verdict of a check, written as JSON with exactly these keys in this order.
struct InterceptResponse {
  bool allowed = false;
  std::vector<model::Finding> findings;
  std::uint8_t risk_score = 0;
  std::string risk_rating;
  std::string treatment_strategy;
  std::optional<std::string> redacted_payload;  ///< written as null when absent
  std::uint64_t latency_ms = 0;
};

/// What a 422 names as expected: a value of the wrong JSON type, or an array of the wrong length.
inline constexpr std::string_view kDiffRequestExpected = "struct DiffRequest";
inline constexpr std::string_view kDiffRequestArrayExpected = "struct DiffRequest with 2 elements";
inline constexpr std::string_view kCommandRequestExpected = "struct CommandRequest";
inline constexpr std::string_view kCommandRequestArrayExpected = "struct CommandRequest with 1 element";

/// Strict readers of a request body (a server::BodyReader each). The body must be a JSON object or
/// array; leading white space is skipped and anything after the complete value is ignored.
///  - Object form: keys compared exactly (case included) after unescaping; other keys are skipped
///    whatever their value; a record key given twice or a missing required key is refused.
///  - Array form: the fields in declaration order; exactly 2 elements for a DiffRequest, exactly 1 for
///    a CommandRequest. Fewer is a shape error; more is malformed JSON.
///  - Types: `diff` and `command` must be strings, `source` a string or null.
/// Refusals (plain text, see http::reject): 400 for malformed JSON (also an empty body and an
/// over-long array), 422 for the wrong shape, its text naming what was expected, e.g.
/// read_command_request("\"ls\"") -> 422 "... struct CommandRequest";
/// read_diff_request("[\"d\"]") -> 422 "... struct DiffRequest with 2 elements".
[[nodiscard]] boost::system::result<DiffRequest, http::HttpResponse> read_diff_request(std::string_view body);
[[nodiscard]] boost::system::result<CommandRequest, http::HttpResponse> read_command_request(
    std::string_view body);

/// The verdict as compact JSON: no white space, keys in declaration order, each finding as
/// {"rule_name","match_text","description"}, `redacted_payload` null when absent. Characters beyond
/// ASCII are written as UTF-8. Errors: the writer's message when a text is not valid UTF-8 (it would
/// not give valid JSON).
/// Example: an allowed command check gives {"allowed":true,"findings":[],"risk_score":0,
/// "risk_rating":"Low","treatment_strategy":"Accept","redacted_payload":null,"latency_ms":0}.
[[nodiscard]] boost::system::result<std::string, std::string> write_intercept_response(
    const InterceptResponse& response);

/// The HTTP answer carrying `response`: 200 with Content-Type "application/json" and the compact JSON;
/// should the writer fail, 500 with Content-Type "text/plain; charset=utf-8" and its message.
[[nodiscard]] http::HttpResponse intercept_answer(const InterceptResponse& response);

}  // namespace velkor::proxy
