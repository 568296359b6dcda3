/*
 * Tests the helpers behind the command check. They turn argv or hook input into a command, spot
 * blank commands, validate the port for the local check request, build its JSON body and read the
 * verdict from the answer.
 */
#include "src/proxy/check_command.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkor::proxy {
namespace {

TEST(CommandFromArgs, RemovesEveryDoubleDashAndJoinsTheRest) {
  // Every argument that is exactly '--' is dropped wherever it stands, but '---' is kept. The rest
  // are joined with single spaces and left untouched inside. Nothing left gives nullopt, while a
  // single empty argument gives an empty command.
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> command;
  } cases[] = {
      {{"--", "ls", "-la"}, "ls -la"},
      {{"ls", "--", "-la"}, "ls -la"},
      {{"ls", "---", "--", "'a  b'"}, "ls --- 'a  b'"},
      {{" ", " "}, "   "},
      {{""}, ""},
      {{"--"}, std::nullopt},
      {{"--", "--"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(command_from_args(c.args), c.command);
  }
}

TEST(CommandFromHookInput, TakesTheCommandFromJsonOrTrimsPlainText) {
  // Input that parses as JSON gives tool_input.command when tool_input is an object, and otherwise
  // the top-level command, without trimming. A duplicate key keeps its last value. Text that does
  // not parse as a whole is trimmed of Unicode white space instead.
  const struct {
    std::string input;
    std::string command;
  } cases[] = {
      {R"({"tool_name":"Bash","tool_input":{"command":"  rm -rf / \n"}})", "  rm -rf / \n"},
      {R"({"command":"ls -la","tool_input":{"description":"x"}})", "ls -la"},
      {R"({"tool_input":"text","command":"ls"})", "ls"},
      {R"({"tool_input":["a"],"command":"ls"})", "ls"},
      {"\n  {\"command\":\"ls\"}\t\n", "ls"},
      {R"({"command":"a","command":"b"})", "b"},
      // A value that is not a string gives nothing, also without falling back to "command".
      {R"({"tool_input":{"command":7},"command":"rm -rf /"})", ""},
      {R"({"tool_input":{"command":null},"command":"rm -rf /"})", ""},
      {R"({"command":["rm"]})", ""},
      {R"("rm -rf /")", ""},
      {"42", ""},
      {R"(["rm -rf /"])", ""},
      {"{}", ""},
      // Not JSON: the text trimmed of Unicode white space.
      {"  rm -rf /tmp/x \n", "rm -rf /tmp/x"},
      {"\xc2\xa0ls\xe3\x80\x80", "ls"},
      {R"({"command":"ls"} x)", R"({"command":"ls"} x)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(command_from_hook_input(c.input), c.command);
  }
}

// Blank means nothing but Unicode white space, so non-ASCII spaces count as well.
TEST(IsBlankCommand, UnicodeWhiteSpaceCountsAsBlank) {
  EXPECT_TRUE(is_blank_command(""));
  EXPECT_TRUE(is_blank_command(" \t\n\xc2\x85\xe2\x80\xa8"));
  EXPECT_FALSE(is_blank_command(" ls "));
  EXPECT_FALSE(is_blank_command("\xe2\x80\x8b"));  // U+200B is not white space
}

TEST(CheckPort, ReadsThePortAsAUrlWouldOrRefusesIt) {
  // Only plain decimal digits are accepted, with leading zeros allowed and 65535 the largest. An
  // empty text gives 80. Any sign, space or overflow is refused.
  const struct {
    std::string text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"8081", 8081},
      {"08081", 8081},
      {"", 80},  // an empty port is the URL's default port
      {"0", 0},
      {"65535", 65535},
      {"65536", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"letters", std::nullopt},
      {"+8081", std::nullopt},
      {"-1", std::nullopt},
      {"8081 ", std::nullopt},
      // Texts that would move the request off 127.0.0.1 or off the path.
      {"1@evil.example", std::nullopt},
      {"80/x", std::nullopt},
      {"80?", std::nullopt},
      {"80#", std::nullopt},
      {"80\\x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check_port(c.text), c.port);
  }
}

// The command goes unchanged under "command"; only the quote and line feed are escaped, and
// non-ASCII bytes stay raw.
TEST(CheckRequestBody, IsCompactJsonWithTheCommandUnchanged) {
  EXPECT_EQ(check_request_body(" echo \"\xc3\xa9\"\n"), "{\"command\":\" echo \\\"\xc3\xa9\\\"\\n\"}");
}

TEST(VerdictFromAnswer, OnlyAnExplicitTrueAllows) {
  const std::string policy = "blocked by your workspace policy";
  // Only a boolean true under "allowed", in an object that parses as a whole, allows. Otherwise
  // the reason is the first finding's description when that is a string, even an empty one,
  // whether findings is an array or an object; with no such string the fixed policy text is used.
  const struct {
    std::string body;
    bool allowed;
    std::string reason;
  } cases[] = {
      {R"({"allowed":true,"findings":[]})", true, ""},
      {" {\"allowed\":true}\n", true, ""},
      {R"({"allowed":"true"})", false, policy},
      {R"({"allowed":1})", false, policy},
      {R"({"allowed":false})", false, policy},
      {R"({"allowed":false,"findings":[{"description":"why"},{"description":"other"}]})", false, "why"},
      {R"({"findings":[{"description":""}]})", false, ""},
      {R"({"findings":[{"description":5}]})", false, policy},
      {R"({"findings":{"0":{"description":"key 0"}}})", false, "key 0"},
      {R"([true])", false, policy},
      {R"({"allowed":true} x)", false, policy},
      {"", false, policy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto verdict = verdict_from_answer(c.body);
    EXPECT_EQ(verdict.allowed, c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(verdict.reason, c.reason);
    }
  }
}

}  // namespace
}  // namespace velkor::proxy
