/*
 * Holds the steps of the check client that have no side effects: choosing the command from the
 * arguments or the hook JSON, reading the port text, building the request body, and turning the
 * proxy's answer into a verdict. run_check calls them in that order.
 */
#include "src/proxy/check_command.hpp"

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include "src/json/json.hpp"
#include "src/text/white_space.hpp"

namespace velkor::proxy {
namespace {

constexpr std::string_view kDefaultBlockReason = "blocked by your workspace policy";

// The value at JSON pointer `pointer`, or nullptr when that location does not exist.
const boost::json::value* find_at(const boost::json::value& document, std::string_view pointer) {
  // Pointer errors, such as a missing member or an index past the end, are discarded, and only the
  // nullptr result is used.
  boost::system::error_code ignored;
  return document.find_pointer(pointer, ignored);
}

}  // namespace

std::optional<std::string> command_from_args(std::span<const std::string> args) {
  std::optional<std::string> command;
  for (const auto& arg : args) {
    if (arg == "--") continue;
    if (command) {
      *command += ' ';
      *command += arg;
    } else {
      command = arg;
    }
  }
  return command;
}

std::string command_from_hook_input(std::string_view input) {
  const auto document = json::parse_json(input);
  if (!document) return std::string(text::trim_white_space(input));
  const boost::json::value* found = find_at(*document, "/tool_input/command");
  if (found == nullptr) {
    // The top-level "command" is tried only when "/tool_input/command" is missing. A document that
    // is not an object, such as [1], leaves found null and gives the empty string.
    if (const auto* object = document->if_object()) found = object->if_contains("command");
  }
  if (found == nullptr || !found->is_string()) return {};
  const auto& command = found->get_string();
  return std::string(command.data(), command.size());
}

bool is_blank_command(std::string_view command) { return text::trim_white_space(command).empty(); }

std::optional<std::uint16_t> check_port(std::string_view port_text) {
  // An empty text maps to 80, the port a URL implies when none is written.
  if (port_text.empty()) return 80;
  unsigned value = 0;
  for (const char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // The range is checked after every digit, so a long run of digits cannot overflow: "65536"
    // fails at its last digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::string check_request_body(std::string_view command) {
  std::string body = "{\"command\":";
  json::append_json_string(body, command);
  body += '}';
  return body;
}

CheckVerdict verdict_from_answer(std::string_view body) {
  const auto parsed = json::parse_json(body);
  const boost::json::value null_value;
  const boost::json::value& answer = parsed ? *parsed : null_value;
  if (const auto* object = answer.if_object()) {
    const auto* allowed = object->if_contains("allowed");
    // Only the JSON boolean true allows the command, so "allowed":"true" or "allowed":1 falls
    // through to a block reason.
    if (allowed != nullptr && allowed->is_bool() && allowed->get_bool()) return {true, {}};
  }
  const boost::json::value* description = find_at(answer, "/findings/0/description");
  if (description != nullptr && description->is_string()) {
    const auto& text = description->get_string();
    return {false, std::string(text.data(), text.size())};
  }
  return {false, std::string(kDefaultBlockReason)};
}

}  // namespace velkor::proxy
