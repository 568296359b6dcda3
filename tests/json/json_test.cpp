#include "src/json/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace velkor::json {
namespace {

namespace json = boost::json;

std::string nested(std::size_t depth, char open, char close, std::string_view inner = "") {
  return std::string(depth, open) + std::string(inner) + std::string(depth, close);
}

// Parses and writes back; the text "<error>" when parsing fails.
std::string round_trip(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return "<error>";
  return write_sorted(*parsed);
}

TEST(WriteSorted, SortsKeysByBytesAtEveryDepth) {
  EXPECT_EQ(round_trip(R"({"b":[{"z":1,"a":{"y":null,"x":true}}],"a":{"d":1,"c":2},"B":0})"),
            R"({"B":0,"a":{"c":2,"d":1},"b":[{"a":{"x":true,"y":null},"z":1}]})");
  // UTF-8 byte order: "é" (C3 A9) after "z" (7A); "\u007f" after "~".
  EXPECT_EQ(round_trip(R"({"é":1,"z":2,"\u007f":3,"~":4})"), "{\"z\":2,\"~\":4,\"\x7f\":3,\"é\":1}");
  EXPECT_EQ(round_trip(R"( { } )"), "{}");
  EXPECT_EQ(round_trip(R"([ [ ] , { } , "" ])"), R"([[],{},""])");
}

TEST(WriteSorted, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"é中😀", "\"é中😀\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(write_sorted(json::value(c.in)), c.out);
    std::string appended = "x";
    append_json_string(appended, c.in);
    EXPECT_EQ(appended, "x" + c.out);
  }
  // Escapes read from JSON come back as their characters, written raw where allowed.
  EXPECT_EQ(round_trip(R"("\u00e9\ud83d\ude00\/\u0041")"), "\"é😀/A\"");
}

// Every byte value at every offset of texts up to 24 bytes (around the 8-byte steps of the writer)
// comes out as a byte-by-byte escape writes it.
TEST(WriteSorted, EscapesEveryByteAtEveryOffset) {
  const auto one_by_one = [](std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      static constexpr std::string_view kNamed[] = {"\\b", "\\t", "\\n", "", "\\f", "\\r"};
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c >= 0x08 && c <= 0x0D && c != 0x0B) {
        out += kNamed[c - 0x08];
      } else if (c < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += ch;
      }
    }
    return out + "\"";
  };
  for (std::size_t length = 1; length <= 24; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        std::string written;
        append_json_string(written, text);
        ASSERT_EQ(written, one_by_one(text)) << "length " << length << ", byte " << byte << " at " << at;
      }
    }
  }
}

TEST(WriteSorted, NumbersKeepTheirValue) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"0.7", "0.7"},
      {"1.0", "1.0"},
      {"1", "1"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"1e2", "100.0"},
      {"123.456", "123.456"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e16"},
      {"0.00001", "0.00001"},
      {"1.5e-7", "1.5e-7"},
      {"-2.5E+300", "-2.5e300"},
      {"1e-400", "0.0"},
      // 17 significant digits: read exactly (the nearest double), written with the fewest digits.
      {"903.26906315941187", "903.2690631594119"},
      {"100.04786362127045", "100.04786362127045"},
      {"2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"4.9e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      // Integers exact at the limits; beyond uint64 a double.
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round_trip(c.in), c.out);
    EXPECT_EQ(round_trip(c.out), c.out) << "written form must read back to the same value";
  }
  EXPECT_EQ(parse_json("903.26906315941187")->as_double(), 903.26906315941187);
  EXPECT_EQ(parse_json("18446744073709551615")->as_uint64(), UINT64_MAX);
  EXPECT_EQ(write_sorted(json::value(std::numeric_limits<double>::infinity())), "null");
}

TEST(ParseJson, DuplicateKeysKeepTheLastValue) {
  EXPECT_EQ(round_trip(R"({"a":1,"b":2,"a":{"c":3}})"), R"({"a":{"c":3},"b":2})");
}

TEST(ParseJson, NestingUpTo128Levels) {
  EXPECT_EQ(round_trip(nested(128, '[', ']')), nested(128, '[', ']'));
  EXPECT_EQ(round_trip(nested(129, '[', ']')), "<error>");
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += R"({"k":)";
  EXPECT_EQ(round_trip(objects + "{}" + std::string(127, '}')), objects + "{}" + std::string(127, '}'));
  EXPECT_EQ(round_trip(objects + R"({"k":[]})" + std::string(127, '}')), "<error>");
}

TEST(ParseJson, RejectsMalformedText) {
  const std::string cases[] = {
      "",
      "  \n ",
      "{",
      "[1,]",
      R"({"a":1,})",
      R"({"a":1} x)",
      "1 2",
      "01",
      "NaN",
      "Infinity",
      "1e400",
      "-1e400",
      R"({"a":[1e999]})",
      "/* c */ 1",
      "'a'",
      "\"\xff\"",
      R"("\ud800")",
      R"("\x")",
      "\"a\nb\"",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json(text).has_value());
  }
}

TEST(ParseJson, ErrorNamesThePosition) {
  EXPECT_EQ(parse_json("{\"a\":1}\n  x").error(), "trailing characters at line 2 column 3");
  EXPECT_EQ(parse_json("[1,\n]").error(), "syntax error at line 2 column 1");
  EXPECT_EQ(parse_json("[1e400]").error().substr(0, 19), "number out of range");
  EXPECT_EQ(parse_json("").error(), "unexpected end of input at line 1 column 1");
}

TEST(ParseJson, AcceptsSurroundingWhiteSpace) {
  EXPECT_EQ(round_trip(" \t\r\n{\"a\" : [ 1 , true ] }\n "), R"({"a":[1,true]})");
}

}  // namespace
}  // namespace velkor::json
