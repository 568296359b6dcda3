/*
 * Tests how intercept request bodies are read and verdicts written. Each request reader accepts a
 * JSON object with named fields or an array of values in field order. It refuses text that is not
 * acceptable JSON with 400 and JSON of the wrong shape with 422, with a message in the body.
 * intercept_answer writes an InterceptResponse as compact JSON with 200, or as a plain-text 500
 * when a text field is not valid UTF-8.
 */
#include "src/proxy/intercept_records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace velkor::proxy {
namespace {

// Returns an empty string when the header is absent, so a missing Content-Type fails the
// comparison.
std::string content_type(const http::HttpResponse& response) {
  const auto value = http::find_header(response.headers, "Content-Type");
  return value ? std::string(*value) : std::string();
}

// A refusal: its status and a text its body must contain.
struct Refusal {
  unsigned status;
  // Only needs to appear somewhere in the body; an empty text matches any message.
  std::string_view text;
};

struct DiffCase {
  std::string body;
  std::optional<Refusal> refusal;  // nullopt: accepted with the values below
  std::string diff = {};
  std::optional<std::string> source = std::nullopt;
};

TEST(ReadDiffRequest, AcceptsBothFormsAndRefusesWithTheRightStatus) {
  const DiffCase cases[] = {
      {R"({"diff":"+a"})", std::nullopt, "+a"},
      {R"({"diff":"+a","source":null})", std::nullopt, "+a"},
      {R"({"source":"ide","diff":" +a \n"})", std::nullopt, " +a \n", "ide"},
      {R"(["+a",null])", std::nullopt, "+a"},
      {R"(["+a","cli"])", std::nullopt, "+a", "cli"},
      {R"({"di\u0066f":"\u0041\u00e9"})", std::nullopt, "A\xc3\xa9"},
      {R"({"x":{"a":[1,{"b":null}]},"diff":"d","y":null,"z":[]})", std::nullopt, "d"},
      {" \t\r\n{\"diff\":\"d\"} trailing {[\xff", std::nullopt, "d"},
      // Shape errors.
      {R"(["+a"])", Refusal{422, "struct DiffRequest with 2 elements"}},
      {R"([])", Refusal{422, "invalid length 0, expected struct DiffRequest with 2 elements"}},
      {R"("+a")", Refusal{422, "struct DiffRequest"}},
      {R"(null)", Refusal{422, "struct DiffRequest"}},
      {R"({"diff":"a","diff":"a"})", Refusal{422, "duplicate field `diff`"}},
      {R"({"diff":"a","source":null,"source":null})", Refusal{422, "duplicate field `source`"}},
      {R"({"Diff":"a"})", Refusal{422, "missing field `diff`"}},
      {R"({"source":"a"})", Refusal{422, "missing field `diff`"}},
      {R"({"diff":1})", Refusal{422, "diff"}},
      {R"({"diff":"a","source":1})", Refusal{422, "source"}},
      {R"({"diff":"a","source":{}})", Refusal{422, "source"}},
      {R"([null,null])", Refusal{422, "diff"}},
      // Malformed JSON.
      {"", Refusal{400, ""}},
      {"   ", Refusal{400, ""}},
      {R"({"diff":"a")", Refusal{400, ""}},
      {R"({"diff":"a","x":[1,]})", Refusal{400, ""}},
      {"{\"diff\":\"\xff\"}", Refusal{400, ""}},
      {R"(["a",null,"b"])", Refusal{400, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto read = read_diff_request(c.body);
    if (!c.refusal) {
      ASSERT_TRUE(read) << read.error().body;
      EXPECT_EQ(read->diff, c.diff);
      EXPECT_EQ(read->source, c.source);
      continue;
    }
    // An array with more elements than fields is answered 400 like malformed JSON. Too few
    // elements, a wrong top-level type, a duplicate or missing field, or a wrong field type gives
    // 422 naming the struct or field.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().status, c.refusal->status);
    EXPECT_NE(read.error().body.find(c.refusal->text), std::string::npos) << read.error().body;
    // Both kinds of refusal are plain text, not JSON.
    EXPECT_EQ(content_type(read.error()), "text/plain; charset=utf-8");
  }
}

// A command body has one field, so a one-element array suffices and a second element gives 400. In
// object form a source key of any shape is skipped, and the command keeps its whitespace.
TEST(ReadCommandRequest, AcceptsBothFormsAndRefusesWithTheRightStatus) {
  const struct {
    std::string body;
    std::optional<Refusal> refusal;
    std::string command = {};
  } cases[] = {
      {R"({"command":" ls -la\n"})", std::nullopt, " ls -la\n"},
      {R"(["ls"])", std::nullopt, "ls"},
      {R"({"command":"ls","source":[1,{"x":null}]}{)", std::nullopt, "ls"},
      {R"(["ls","x"])", Refusal{400, ""}},
      {R"([])", Refusal{422, "struct CommandRequest with 1 element"}},
      {R"("ls")", Refusal{422, "struct CommandRequest"}},
      {R"(true)", Refusal{422, "struct CommandRequest"}},
      {R"({"Command":"ls"})", Refusal{422, "missing field `command`"}},
      {R"({"command":"ls","command":"ls"})", Refusal{422, "duplicate field `command`"}},
      {R"({"command":null})", Refusal{422, "command"}},
      {R"([["ls"]])", Refusal{422, "command"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto read = read_command_request(c.body);
    if (!c.refusal) {
      ASSERT_TRUE(read) << read.error().body;
      EXPECT_EQ(read->command, c.command);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().status, c.refusal->status);
    EXPECT_NE(read.error().body.find(c.refusal->text), std::string::npos) << read.error().body;
  }
}

// Every field is written even at its default, in declaration order with no spaces: findings as [],
// risk_score 0 and redacted_payload null.
TEST(WriteInterceptResponse, AllowedVerdictIsCompactInDeclaredOrder) {
  InterceptResponse response;
  response.allowed = true;
  response.risk_rating = "Low";
  response.treatment_strategy = "Accept";
  response.latency_ms = 3;
  const auto answer = intercept_answer(response);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.headers, (http::HeaderList{{"Content-Type", "application/json"}}));
  EXPECT_EQ(answer.body,
            R"({"allowed":true,"findings":[],"risk_score":0,"risk_rating":"Low","treatment_strategy":"Accept",)"
            R"("redacted_payload":null,"latency_ms":3})");
}

TEST(WriteInterceptResponse, FindingsKeepEveryKeyAndEscapeOnlyWhatJsonNeeds) {
  InterceptResponse response;
  response.findings = {{"Privilege Escalation", "", "Root privilege execution (sudo/doas) is restricted by policy."},
                       {"PII (Email)", "a\"b\\c\n\x01\xc3\xa9", "d"}};
  response.risk_score = 100;
  response.risk_rating = "High";
  response.treatment_strategy = "Block";
  response.redacted_payload = "x";
  response.latency_ms = 18446744073709551615u;
  const auto json = write_intercept_response(response);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"allowed":false,"findings":[{"rule_name":"Privilege Escalation","match_text":"",)"
            R"("description":"Root privilege execution (sudo/doas) is restricted by policy."},)"
            R"j({"rule_name":"PII (Email)","match_text":"a\"b\\c\n\u0001)j"
            "\xc3\xa9"
            R"(","description":"d"}],"risk_score":100,"risk_rating":"High","treatment_strategy":"Block",)"
            R"("redacted_payload":"x","latency_ms":18446744073709551615})");
}

// The 500 body names the field that held the bad bytes, and no partial JSON is sent.
TEST(WriteInterceptResponse, TextThatIsNotUtf8IsAnsweredWith500) {
  InterceptResponse response;
  response.findings = {{"rule", "\xff\xfe", "d"}};
  const auto answer = intercept_answer(response);
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.headers, (http::HeaderList{{"Content-Type", "text/plain; charset=utf-8"}}));
  EXPECT_EQ(answer.body, "match_text is not valid UTF-8");
}

}  // namespace
}  // namespace velkor::proxy
