#include "src/cloud/rule_reader.hpp"

#include <array>
#include <cstddef>

#include "src/cloud/rfc3339.hpp"

namespace velkor::cloud {
namespace {

using json::RecordValue;
using Fields = std::array<const RecordValue*, 8>;

constexpr std::array<std::string_view, 8> kKeys = {"id",     "organization_id", "name",       "pattern",
                                                   "action", "enabled",         "created_at", "environment"};
constexpr std::string_view kExpected = "struct InterceptorRule";
constexpr std::string_view kExpectedArray = "struct InterceptorRule with 8 elements";

boost::system::result<model::UtcTime, std::string> read_time(const RecordValue& value) {
  auto text = json::read_string(value);
  if (!text) return text.error();
  if (auto time = parse_rfc3339(*text)) return *time;
  return "invalid value: " + json::describe_value(value) + ", expected an RFC 3339 date-time";
}

// Copies a string field into `out`; gives the field's error text otherwise.
bool read_text(const RecordValue& value, std::string& out, std::string& error) {
  auto text = json::read_string(value);
  if (!text) {
    error = std::move(text.error());
    return false;
  }
  out = std::string(*text);
  return true;
}

boost::system::result<model::InterceptorRule, std::string> read_fields(const Fields& fields) {
  model::InterceptorRule rule;
  std::string error;
  auto id = json::read_i32(*fields[0]);
  if (!id) return id.error();
  rule.id = *id;
  auto organization_id = json::read_i32(*fields[1]);
  if (!organization_id) return organization_id.error();
  rule.organization_id = *organization_id;
  if (!read_text(*fields[2], rule.name, error) || !read_text(*fields[3], rule.pattern, error) ||
      !read_text(*fields[4], rule.action, error)) {
    return error;
  }
  auto enabled = json::read_bool(*fields[5]);
  if (!enabled) return enabled.error();
  rule.enabled = *enabled;
  auto created_at = read_time(*fields[6]);
  if (!created_at) return created_at.error();
  rule.created_at = *created_at;
  if (!read_text(*fields[7], rule.environment, error)) return error;
  return rule;
}

}  // namespace

boost::system::result<model::InterceptorRule, std::string> read_rule(const RecordValue& value) {
  Fields fields{};
  if (const auto* members = value.if_object()) {
    auto picked = json::pick_fields(*members, kKeys);
    if (!picked) return picked.error();
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if ((*picked)[i] == nullptr) return json::missing_field(kKeys[i]);
      fields[i] = (*picked)[i];
    }
  } else if (const auto* elements = value.if_array()) {
    if (elements->size() != kKeys.size()) return json::invalid_length(elements->size(), kExpectedArray);
    for (std::size_t i = 0; i < kKeys.size(); ++i) fields[i] = &(*elements)[i];
  } else {
    return json::invalid_type(value, kExpected);
  }
  return read_fields(fields);
}

boost::system::result<std::vector<model::InterceptorRule>, std::string> read_rule_list(std::string_view body) {
  auto parsed = json::parse_record(body, json::Trailing::Reject);
  if (!parsed) return parsed.error();
  const auto* elements = parsed->if_array();
  if (elements == nullptr) return json::invalid_type(*parsed, "a sequence");
  std::vector<model::InterceptorRule> rules;
  rules.reserve(elements->size());
  for (const auto& element : *elements) {
    auto rule = read_rule(element);
    if (!rule) return rule.error();
    rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace velkor::cloud
