#include "src/cloud/event_json.hpp"

#include <type_traits>
#include <variant>

#include "src/json/json.hpp"

namespace velkor::cloud {

// The fixed keys are written in sorted order by hand, so the event's texts are written straight into
// the body instead of being copied into a JSON value first.
void append_event_json(std::string& out, const model::LocalProxyEvent& event) {
  std::visit(
      [&out](const auto& variant) {
        using Variant = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<Variant, model::LogAudit>) {
          out += R"({"LogAudit":{"action":)";
          json::append_json_string(out, variant.action);
          out += R"(,"metadata":)";
          out += json::write_sorted(variant.metadata);
        } else {
          static_assert(std::is_same_v<Variant, model::LogBlock>);
          out += R"({"LogBlock":{"payload":)";
          json::append_json_string(out, variant.payload);
          out += R"(,"reason":)";
          json::append_json_string(out, variant.reason);
        }
        out += "}}";
      },
      event);
}

std::string audit_body(std::span<const model::LocalProxyEvent> events) {
  std::string body = R"({"events":[)";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i != 0) body += ',';
    append_event_json(body, events[i]);
  }
  body += "]}";
  return body;
}

}  // namespace velkor::cloud
