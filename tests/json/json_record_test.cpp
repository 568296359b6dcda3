#include "src/json/json_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace velkor::json {
namespace {

RecordValue parse_ok(std::string_view text, Trailing trailing = Trailing::Reject) {
  auto parsed = parse_record(text, trailing);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed ? std::move(*parsed) : RecordValue{};
}

TEST(ParseRecord, KeepsMembersInOrderWithDuplicates) {
  const RecordValue v = parse_ok(R"({"b":1,"a":"x","b":null,"\u0061":[true,{"c":-2}]})");
  const RecordValue::Members* members = v.if_object();
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(members->size(), 4u);
  EXPECT_EQ((*members)[0].key, "b");
  EXPECT_EQ(std::get<std::int64_t>((*members)[0].value.data), 1);
  EXPECT_EQ((*members)[1].key, "a");
  EXPECT_EQ(*(*members)[1].value.if_string(), "x");
  EXPECT_EQ((*members)[2].key, "b");
  EXPECT_TRUE((*members)[2].value.is_null());
  EXPECT_EQ((*members)[3].key, "a");  // escape decoded
  const RecordValue::Array* items = (*members)[3].value.if_array();
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_TRUE(std::get<bool>((*items)[0].data));
  EXPECT_EQ((*items)[1].if_object()->at(0).key, "c");
}

TEST(ParseRecord, KeepsTheKindOfEachNumber) {
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(parse_ok("5").data));
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(parse_ok("-9223372036854775808").data));
  EXPECT_TRUE(std::holds_alternative<std::uint64_t>(parse_ok("18446744073709551615").data));
  EXPECT_TRUE(std::holds_alternative<double>(parse_ok("18446744073709551616").data));
  EXPECT_TRUE(std::holds_alternative<double>(parse_ok("5.0").data));
  EXPECT_TRUE(std::holds_alternative<double>(parse_ok("5e0").data));
  EXPECT_EQ(std::get<double>(parse_ok("903.26906315941187").data), 903.26906315941187);
}

TEST(ParseRecord, TrailingTextIgnoredOrRejected) {
  struct Case {
    std::string text;
    bool ok_when_ignored;
    bool ok_when_rejected;
  } cases[] = {
      {R"({"a":1})", true, true},
      {" \n[1] \t\r\n", true, true},
      {R"({"a":1} {"b":2})", true, false},
      {"[1]]]", true, false},
      {"{\"a\":1}\xff\xfe", true, false},
      {R"({"a":1)", false, false},
      {"", false, false},
      {"   ", false, false},
      // Malformed inside a member no reader looks at is still malformed.
      {R"({"other":[1,],"a":1})", false, false},
      {R"({"other":1e400,"a":1})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_record(c.text, Trailing::Ignore).has_value(), c.ok_when_ignored);
    EXPECT_EQ(parse_record(c.text, Trailing::Reject).has_value(), c.ok_when_rejected);
  }
}

TEST(ParseRecord, NestingUpTo128Levels) {
  EXPECT_TRUE(parse_record(std::string(128, '[') + std::string(128, ']'), Trailing::Reject).has_value());
  auto deep = parse_record(std::string(129, '[') + std::string(129, ']'), Trailing::Ignore);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "nested deeper than 128 levels at line 1 column 129");
}

TEST(PickFields, FindsOwnKeysAndRefusesTheirDuplicates) {
  constexpr std::array<std::string_view, 2> keys{"diff", "source"};
  {
    const RecordValue v = parse_ok(R"({"x":1,"source":null,"x":2,"Diff":3,"diff":"d"})");
    auto picked = pick_fields(*v.if_object(), keys);
    ASSERT_TRUE(picked.has_value());
    ASSERT_EQ(picked->size(), 2u);
    EXPECT_EQ(*(*picked)[0]->if_string(), "d");
    EXPECT_TRUE((*picked)[1]->is_null());
  }
  {
    const RecordValue v = parse_ok(R"({"x":1})");
    auto picked = pick_fields(*v.if_object(), keys);
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ((*picked)[0], nullptr);
    EXPECT_EQ((*picked)[1], nullptr);
  }
  for (const char* text : {R"({"diff":"a","diff":"a"})", R"({"source":null,"diff":"a","source":"s"})"}) {
    SCOPED_TRACE(text);
    const RecordValue v = parse_ok(text);
    auto picked = pick_fields(*v.if_object(), keys);
    ASSERT_FALSE(picked.has_value());
  }
  const RecordValue twice = parse_ok(R"({"source":null,"diff":"a","source":"s"})");
  EXPECT_EQ(pick_fields(*twice.if_object(), keys).error(), "duplicate field `source`");
}

TEST(FieldReaders, AcceptTheirTypeAndNameTheWrongOne) {
  struct Case {
    std::string text;
    std::string string_result;  // read_string: the text, or the error
    std::string i32_result;     // read_i32: the number, or the error
  } cases[] = {
      {R"("abc")", "abc", R"(invalid type: string "abc", expected i32)"},
      {"5", "invalid type: integer `5`, expected a string", "5"},
      {"-2147483648", "invalid type: integer `-2147483648`, expected a string", "-2147483648"},
      {"2147483647", "invalid type: integer `2147483647`, expected a string", "2147483647"},
      {"2147483648", "invalid type: integer `2147483648`, expected a string",
       "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", "invalid type: integer `-2147483649`, expected a string",
       "invalid value: integer `-2147483649`, expected i32"},
      {"18446744073709551615", "invalid type: integer `18446744073709551615`, expected a string",
       "invalid value: integer `18446744073709551615`, expected i32"},
      {"5.0", "invalid type: floating point `5.0`, expected a string",
       "invalid type: floating point `5.0`, expected i32"},
      {"1e2", "invalid type: floating point `100.0`, expected a string",
       "invalid type: floating point `100.0`, expected i32"},
      {"null", "invalid type: null, expected a string", "invalid type: null, expected i32"},
      {"true", "invalid type: boolean `true`, expected a string", "invalid type: boolean `true`, expected i32"},
      {"[]", "invalid type: sequence, expected a string", "invalid type: sequence, expected i32"},
      {"{}", "invalid type: map, expected a string", "invalid type: map, expected i32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RecordValue v = parse_ok(c.text);
    auto s = read_string(v);
    EXPECT_EQ(s ? std::string(*s) : s.error(), c.string_result);
    auto i = read_i32(v);
    EXPECT_EQ(i ? std::to_string(*i) : i.error(), c.i32_result);
  }
}

TEST(FieldReaders, OptionalStringAndBool) {
  EXPECT_EQ(*read_optional_string(parse_ok("null")), std::nullopt);
  EXPECT_EQ(*read_optional_string(parse_ok(R"("")")), std::optional<std::string_view>(""));
  EXPECT_EQ(read_optional_string(parse_ok("0")).error(), "invalid type: integer `0`, expected a string");
  EXPECT_FALSE(*read_bool(parse_ok("false")));
  EXPECT_EQ(read_bool(parse_ok(R"("true")")).error(), R"(invalid type: string "true", expected a boolean)");
}

TEST(FieldReaders, LongStringsAreCutInMessages) {
  const std::string long_text = std::string(63, 'a') + "é" + std::string(100, 'b');
  const RecordValue v{long_text};
  EXPECT_EQ(describe_value(v), "string \"" + std::string(63, 'a') + "...\"");
}

TEST(ErrorTexts, Wording) {
  EXPECT_EQ(missing_field("environment"), "missing field `environment`");
  EXPECT_EQ(duplicate_field("id"), "duplicate field `id`");
  EXPECT_EQ(invalid_length(1, "struct DiffRequest with 2 elements"),
            "invalid length 1, expected struct DiffRequest with 2 elements");
}

}  // namespace
}  // namespace velkor::json
