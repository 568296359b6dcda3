#include "src/cloud/event_json.hpp"

#include <type_traits>
#include <variant>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "src/platform/json.hpp"

namespace velkor::cloud {

boost::json::value event_json(const proxy::LocalProxyEvent& event) {
  return std::visit(
      [](const auto& variant) {
        using Variant = std::decay_t<decltype(variant)>;
        boost::json::object fields;
        boost::json::object wrapper;
        if constexpr (std::is_same_v<Variant, proxy::LogAudit>) {
          fields["action"] = variant.action;
          fields["metadata"] = variant.metadata;
          wrapper["LogAudit"] = std::move(fields);
        } else {
          static_assert(std::is_same_v<Variant, proxy::LogBlock>);
          fields["payload"] = variant.payload;
          fields["reason"] = variant.reason;
          wrapper["LogBlock"] = std::move(fields);
        }
        return boost::json::value(std::move(wrapper));
      },
      event);
}

std::string audit_body(std::span<const proxy::LocalProxyEvent> events) {
  boost::json::array list;
  list.reserve(events.size());
  for (const auto& event : events) list.push_back(event_json(event));
  boost::json::object body;
  body["events"] = std::move(list);
  return platform::write_sorted(body);
}

}  // namespace velkor::cloud
