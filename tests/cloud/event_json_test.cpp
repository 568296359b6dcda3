#include "src/cloud/event_json.hpp"

#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include "src/json/json.hpp"

namespace velkor::cloud {
namespace {

// The body written straight from the events must be byte for byte what the sorted writer gives for the
// same body built as a JSON value.
boost::json::value as_value(const std::vector<model::LocalProxyEvent>& events) {
  boost::json::array list;
  for (const auto& event : events) {
    boost::json::object fields;
    boost::json::object wrapper;
    if (const auto* audit = std::get_if<model::LogAudit>(&event)) {
      fields["metadata"] = audit->metadata;
      fields["action"] = audit->action;
      wrapper["LogAudit"] = std::move(fields);
    } else {
      const auto& block = std::get<model::LogBlock>(event);
      fields["reason"] = block.reason;
      fields["payload"] = block.payload;
      wrapper["LogBlock"] = std::move(fields);
    }
    list.push_back(std::move(wrapper));
  }
  boost::json::object body;
  body["events"] = std::move(list);
  return body;
}

TEST(AuditBody, MatchesTheSortedWriterOfTheSameValue) {
  boost::json::object nested;
  nested["z"] = boost::json::array{1, 0.5, nullptr, "x"};
  nested["b"] = boost::json::object{{"y", true}, {"a", -3}};
  nested["risk_score"] = 70u;
  nested["reason"] = "quote \" backslash \\ tab \t bell \x07";
  nested["\xc3\xa9"] = "after z";  // é sorts after ASCII keys by its bytes
  const std::vector<std::vector<model::LocalProxyEvent>> cases = {
      {},
      {model::LogAudit{}},
      {model::LogBlock{}},
      {model::LogBlock{"Custom Rule Match: block", "line one\nline two \"quoted\" \xe2\x80\x94 \x01"},
       model::LogAudit{"IDE Scan (Blocked)", nested}},
      {model::LogAudit{"AI Prompt (Redacted)", boost::json::object{{"risk_score", 70u}}},
       model::LogAudit{"odd metadata", boost::json::array{3, "b", "a"}}, model::LogAudit{"null", nullptr}},
  };
  for (const auto& events : cases) {
    const auto expected = json::write_sorted(as_value(events));
    SCOPED_TRACE(expected);
    EXPECT_EQ(audit_body(events), expected);
  }
  EXPECT_EQ(audit_body(cases[1]), R"({"events":[{"LogAudit":{"action":"","metadata":{}}}]})");
}

}  // namespace
}  // namespace velkor::cloud
