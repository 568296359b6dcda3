#include "src/cloud/rule_reader.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace velkor::cloud {
namespace {

using namespace std::chrono;

model::InterceptorRule sample(std::int32_t id = 12) {
  return model::InterceptorRule{id,
                             -7,
                             "Internal hostnames",
                             R"(corp\.example\.(com|net)\b)",
                             "block",
                             false,
                             model::UtcTime{sys_days{2024y / May / 1} + 10h + 30min + 15s, 250ms},
                             "staging"};
}

constexpr char kObject[] =
    R"({"id":12,"organization_id":-7,"name":"Internal hostnames","pattern":"corp\\.example\\.(com|net)\\b",)"
    R"("action":"block","enabled":false,"created_at":"2024-05-01T12:30:15.25+02:00","environment":"staging"})";

TEST(RuleReader, ReadsObjectAndArrayFormsInOrder) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<model::InterceptorRule> expected;
  };
  const Case cases[] = {
      {"empty list with white space", " \n[ ]\t", {}},
      {"object form", std::string("[") + kObject + "]", {sample()}},
      {"array form",
       R"([[12,-7,"Internal hostnames","corp\\.example\\.(com|net)\\b","block",false,"2024-05-01T10:30:15.250Z","staging"]])",
       {sample()}},
      {"keys in another order, unknown keys with any value skipped, escaped key",
       R"([{"environment":"staging","created_at":"2024-05-01T10:30:15.25Z","description":{"a":[1,{"b":null}]},)"
       R"("enabled":false,"action":"block","pattern":"corp\\.example\\.(com|net)\\b","n\u0061me":"Internal hostnames",)"
       R"("ID":"x","organization_id":-7,"id":12,"extra":null}])",
       {sample()}},
      {"order kept, forms mixed",
       std::string("[") + kObject + R"(,[13,-7,"Internal hostnames","corp\\.example\\.(com|net)\\b","block",false,)"
           R"("2024-05-01T10:30:15.25Z","staging"]])",
       {sample(12), sample(13)}},
      {"32-bit limits",
       R"([[-2147483648,2147483647,"","","",true,"1970-01-01T00:00:00Z",""]])",
       {model::InterceptorRule{INT32_MIN, INT32_MAX, "", "", "", true, model::UtcTime{}, ""}}},
      // former bug: a sentinel date far outside 1677-2262 overflowed the time reader
      {"sentinel date kept",
       R"([[1,2,"","","",true,"9999-12-31T23:59:59Z",""]])",
       {model::InterceptorRule{1, 2, "", "", "", true, model::UtcTime{sys_days{9999y / December / 31} + 86399s, {}}, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rules = read_rule_list(c.body);
    ASSERT_TRUE(rules.has_value()) << rules.error();
    EXPECT_EQ(*rules, c.expected);
  }
}

TEST(RuleReader, RefusesTheWholeListForOneBadRecord) {
  const std::string good = kObject;
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string record = good;
    record.replace(record.find(from), from.size(), to);
    return "[" + good + "," + record + "]";
  };
  struct Case {
    std::string body;
    std::string error;  // empty: any error
  };
  const Case cases[] = {
      {with(R"(,"environment":"staging")", ""), "missing field `environment`"},
      {with(R"("id":12,)", ""), "missing field `id`"},
      {with(R"("id":12,)", R"("id":12,"id":12,)"), "duplicate field `id`"},
      {with(R"("name":"Internal hostnames",)", R"("name":"a","name":"b",)"), "duplicate field `name`"},
      {with(R"("id":12)", R"("id":null)"), ""},
      {with(R"("name":"Internal hostnames")", R"("name":null)"), ""},
      {with(R"("id":12)", R"("id":12.0)"), ""},
      {with(R"("id":12)", R"("id":1e1)"), ""},
      {with(R"("id":12)", R"("id":"12")"), ""},
      {with(R"("id":12)", R"("id":2147483648)"), ""},
      {with(R"("organization_id":-7)", R"("organization_id":-2147483649)"), ""},
      {with(R"("enabled":false)", R"("enabled":0)"), ""},
      {with(R"("enabled":false)", R"("enabled":"false")"), ""},
      {with(R"("created_at":"2024-05-01T12:30:15.25+02:00")", R"("created_at":"2024-05-01T12:30:15")"), ""},
      {with(R"("created_at":"2024-05-01T12:30:15.25+02:00")", R"("created_at":1714559415)"), ""},
      {R"([[12,-7,"n","p","block",false,"2024-05-01T10:30:15Z"]])",
       "invalid length 7, expected struct InterceptorRule with 8 elements"},
      {R"([[12,-7,"n","p","block",false,"2024-05-01T10:30:15Z","prod",9]])",
       "invalid length 9, expected struct InterceptorRule with 8 elements"},
      {R"([12])", "invalid type: integer `12`, expected struct InterceptorRule"},
      {R"(["rule"])", ""},
      {"[null]", ""},
      {std::string("{\"rules\":[") + kObject + "]}", ""},
      {std::string("[") + kObject + "] x", ""},
      {std::string("[") + kObject + "", ""},
      {"", ""},
      {"<html>Bad gateway</html>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto rules = read_rule_list(c.body);
    ASSERT_FALSE(rules.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(rules.error(), c.error);
    }
  }
}

TEST(RuleReader, RefusesNestingBeyondTheReaderLimit) {
  const auto nested = [](int depth) {
    return "[" + std::string(depth, '[') + std::string(depth, ']') + "]";
  };
  EXPECT_FALSE(read_rule_list(nested(127)).has_value());  // 128 levels: readable JSON, but no rule
  EXPECT_FALSE(read_rule_list(nested(200)).has_value());
  std::string deep_extra = kObject;
  deep_extra.insert(1, R"("extra":)" + std::string(130, '[') + std::string(130, ']') + ",");
  EXPECT_FALSE(read_rule_list("[" + deep_extra + "]").has_value());
  std::string shallow_extra = kObject;
  shallow_extra.insert(1, R"("extra":)" + std::string(100, '[') + std::string(100, ']') + ",");
  EXPECT_TRUE(read_rule_list("[" + shallow_extra + "]").has_value());
}

}  // namespace
}  // namespace velkor::cloud
