#include "src/proxy/intercept_records.hpp"

#include <array>
#include <charconv>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/json/json.hpp"
#include "src/json/json_record.hpp"
#include "src/http/rejection.hpp"
#include "src/text/utf8.hpp"

namespace velkor::proxy {
namespace {

using json::RecordValue;
template <class T>
using ReadResult = boost::system::result<T, http::HttpResponse>;

http::HttpResponse malformed(std::string_view message) {
  std::string text(http::rejection::kMalformedJsonPrefix);
  text += message;
  return http::reject(400, text);
}

http::HttpResponse wrong_shape(std::string_view message) {
  std::string text(http::rejection::kWrongShapePrefix);
  text += message;
  return http::reject(422, text);
}

// A field's wrong-type message names the field: "diff: invalid type: integer `1`, expected a string".
http::HttpResponse wrong_field(std::string_view field, std::string_view message) {
  std::string text(field);
  text += ": ";
  text += message;
  return wrong_shape(text);
}

// What a reader knows of its record: the expectation texts and its own keys in declaration order.
struct RecordShape {
  std::string_view name;                   // "struct DiffRequest"
  std::string_view array_name;             // "struct DiffRequest with 2 elements"
  std::span<const std::string_view> keys;  // {"diff", "source"}
};

// The record's fields, one value per own key in declaration order (nullptr when absent), from the
// object or the array form; otherwise the refusal: 422 for the wrong shape, 400 for an array with
// more elements than the record has fields.

ReadResult<std::vector<const RecordValue*>> record_fields(const RecordValue& value, const RecordShape& shape) {
  if (const auto* members = value.if_object()) {
    auto picked = json::pick_fields(*members, shape.keys);
    if (!picked) return wrong_shape(picked.error());
    return std::move(*picked);
  }
  if (const auto* elements = value.if_array()) {
    if (elements->size() < shape.keys.size()) {
      return wrong_shape(json::invalid_length(elements->size(), shape.array_name));
    }
    if (elements->size() > shape.keys.size()) {
      return malformed("trailing elements: expected an array of " + std::to_string(shape.keys.size()) +
                       (shape.keys.size() == 1 ? " element" : " elements"));
    }
    std::vector<const RecordValue*> fields;
    for (const auto& element : *elements) fields.push_back(&element);
    return fields;
  }
  return wrong_shape(json::invalid_type(value, shape.name));
}

ReadResult<std::string> required_string(const RecordValue* value, std::string_view key) {
  if (value == nullptr) return wrong_shape(json::missing_field(key));
  auto text = json::read_string(*value);
  if (!text) return wrong_field(key, text.error());
  return std::string(*text);
}

constexpr std::array<std::string_view, 2> kDiffKeys{"diff", "source"};
constexpr std::array<std::string_view, 1> kCommandKeys{"command"};
constexpr RecordShape kDiffShape{kDiffRequestExpected, kDiffRequestArrayExpected, kDiffKeys};
constexpr RecordShape kCommandShape{kCommandRequestExpected, kCommandRequestArrayExpected, kCommandKeys};

// Builds compact JSON text. A text that is not valid UTF-8 would make the output invalid JSON, so
// it is refused: the first such field becomes the error and the rest is not written.
class CompactWriter {
 public:
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  void raw(std::string_view json) {
    if (error_.empty()) out_ += json;
  }
  void text(std::string_view field, std::string_view value) {
    if (!error_.empty()) return;
    if (!text::utf8::is_valid(value)) {
      error_ = std::string(field) + " is not valid UTF-8";
      return;
    }
    json::append_json_string(out_, value);
  }
  void number(std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  boost::system::result<std::string, std::string> finish() && {
    if (!error_.empty()) return {boost::system::in_place_error, std::move(error_)};
    return {boost::system::in_place_value, std::move(out_)};
  }

 private:
  std::string out_;
  std::string error_;
};

}  // namespace

boost::system::result<DiffRequest, http::HttpResponse> read_diff_request(std::string_view body) {
  const auto parsed = json::parse_record(body, json::Trailing::Ignore);
  if (!parsed) return malformed(parsed.error());
  auto fields = record_fields(*parsed, kDiffShape);
  if (!fields) return std::move(fields.error());

  DiffRequest request;
  auto diff = required_string((*fields)[0], "diff");
  if (!diff) return std::move(diff.error());
  request.diff = std::move(*diff);
  if (const RecordValue* source = (*fields)[1]) {
    auto text = json::read_optional_string(*source);
    if (!text) return wrong_field("source", text.error());
    if (*text) request.source.emplace(**text);
  }
  return request;
}

boost::system::result<CommandRequest, http::HttpResponse> read_command_request(std::string_view body) {
  const auto parsed = json::parse_record(body, json::Trailing::Ignore);
  if (!parsed) return malformed(parsed.error());
  auto fields = record_fields(*parsed, kCommandShape);
  if (!fields) return std::move(fields.error());

  auto command = required_string((*fields)[0], "command");
  if (!command) return std::move(command.error());
  return CommandRequest{std::move(*command)};
}

namespace {

// The length of the answer when no text needs escaping: the answer is written into one allocation
// of that size (an answer with many findings would otherwise be copied at every doubling).
std::size_t unescaped_answer_size(const InterceptResponse& response) {
  // Field names, quotes, braces and punctuation of one finding, and of the rest of the answer.
  constexpr std::size_t kPerFinding = sizeof(R"({"rule_name":"","match_text":"","description":""},)") - 1;
  constexpr std::size_t kFrame = 192;
  std::size_t size = kFrame + response.risk_rating.size() + response.treatment_strategy.size() +
                     (response.redacted_payload ? response.redacted_payload->size() : 0);
  for (const auto& finding : response.findings) {
    size += kPerFinding + finding.rule_name.size() + finding.match_text.size() + finding.description.size();
  }
  return size;
}

}  // namespace

boost::system::result<std::string, std::string> write_intercept_response(const InterceptResponse& response) {
  CompactWriter json;
  json.reserve(unescaped_answer_size(response));
  json.raw(response.allowed ? "{\"allowed\":true,\"findings\":[" : "{\"allowed\":false,\"findings\":[");
  for (std::size_t i = 0; i < response.findings.size(); ++i) {
    const auto& finding = response.findings[i];
    json.raw(i == 0 ? "{\"rule_name\":" : ",{\"rule_name\":");
    json.text("rule_name", finding.rule_name);
    json.raw(",\"match_text\":");
    json.text("match_text", finding.match_text);
    json.raw(",\"description\":");
    json.text("description", finding.description);
    json.raw("}");
  }
  json.raw("],\"risk_score\":");
  json.number(response.risk_score);
  json.raw(",\"risk_rating\":");
  json.text("risk_rating", response.risk_rating);
  json.raw(",\"treatment_strategy\":");
  json.text("treatment_strategy", response.treatment_strategy);
  json.raw(",\"redacted_payload\":");
  if (response.redacted_payload) {
    json.text("redacted_payload", *response.redacted_payload);
  } else {
    json.raw("null");
  }
  json.raw(",\"latency_ms\":");
  json.number(response.latency_ms);
  json.raw("}");
  return std::move(json).finish();
}

http::HttpResponse intercept_answer(const InterceptResponse& response) {
  auto json = write_intercept_response(response);
  if (!json) {
    return http::HttpResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(json.error())};
  }
  return http::HttpResponse{200, {{"Content-Type", "application/json"}}, std::move(*json)};
}

}  // namespace velkor::proxy
