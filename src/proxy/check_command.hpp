#pragma once
// The pure steps of the `check` client: which command to check, and what the proxy's answer means.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velkor::proxy {

/// The command given as words: every argument that is exactly "--" is removed wherever it stands, the
/// rest are joined by single spaces, nothing trimmed or quoted. nullopt when no argument remains (the
/// command then comes from standard input).
/// Examples: {"--", "ls", "-la"} -> "ls -la"; {"ls", "--", "-la"} -> "ls -la"; {"--"} -> nullopt.
[[nodiscard]] std::optional<std::string> command_from_args(std::span<const std::string> args);

/// The command in the text read from standard input (valid UTF-8). When the whole text is one JSON
/// value (only white space around it), the command is the string at "/tool_input/command", or, when
/// that location does not exist, under the top-level key "command"; anything else found there (a
/// number, null, an object, ...) or nothing found gives "" (a non-string at "/tool_input/command" does
/// not fall back). A text that is not JSON gives the text without leading and trailing Unicode white
/// space. A command taken from JSON is returned unchanged.
/// Examples: {"tool_input":{"command":" ls "}} -> " ls "; "\n rm x \n" -> "rm x"; "[1]" -> "".
[[nodiscard]] std::string command_from_hook_input(std::string_view input);

/// True when `command` is empty or only Unicode white space: nothing to check.
[[nodiscard]] bool is_blank_command(std::string_view command);

/// The port of the check URL "http://127.0.0.1:" + port_text + "/intercept/command", read the way a URL
/// reads its port: ASCII digits (leading zeros allowed) with a value up to 65535, or no text at all for
/// the default port 80. nullopt when that URL cannot be formed: any other character (a sign, a space, a
/// letter, or one of '@', '/', '\\', '?', '#' that would move the request off 127.0.0.1 or off the
/// path) or a larger value.
/// Examples: "8081" -> 8081; "08081" -> 8081; "" -> 80; "letters" -> nullopt; "65536" -> nullopt.
[[nodiscard]] std::optional<std::uint16_t> check_port(std::string_view port_text);

/// The request body: {"command":<command>} as compact JSON.
[[nodiscard]] std::string check_request_body(std::string_view command);

/// What the body of a 2xx answer says. Allowed only when it is a JSON object whose "allowed" is the
/// JSON value true. Otherwise `reason` is the string at "/findings/0/description" when there is one
/// (also an empty one), else "blocked by your workspace policy"; a body that is not JSON counts as null.
struct CheckVerdict {
  bool allowed = false;
  std::string reason;
};
[[nodiscard]] CheckVerdict verdict_from_answer(std::string_view body);

}  // namespace velkor::proxy
