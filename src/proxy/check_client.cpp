/*
 * Runs the check subcommand. It takes the command from the arguments or from standard input,
 * returns 0 for a blank command, and forms the port from PORT. It then posts the command to the
 * local proxy's /intercept/command route and maps the answer to exit status 0 or 2. Every path
 * that returns 2 first writes one line to standard error.
 */
#include "src/proxy/check_client.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "src/platform/environment.hpp"
#include "src/client/loopback_post.hpp"
#include "src/platform/process.hpp"
#include "src/proxy/check_command.hpp"
#include "src/proxy/defaults.hpp"
#include "src/text/utf8.hpp"

namespace velkor::proxy {
namespace {

constexpr std::chrono::milliseconds kCheckTimeout{5000};

// All of standard input, or nullopt when reading fails. Blocking is fine: the check runs alone on the
// main thread and nothing else waits for it.
std::optional<std::string> read_all_stdin() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // A read interrupted by a signal (EINTR) is retried. A return of 0 ends the input even when
    // nothing was read, and that empty text later counts as a blank command, which exits 0.
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return bytes;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

int report_not_running(const std::string& port_text) {
  platform::write_stderr("VELKOR could not check this command because the proxy is not running on port " +
                         port_text + ". Start it with: VELKOR_API_KEY=vlk_live_... velkor-proxy\n");
  return 2;
}

}  // namespace

int run_check(std::span<const std::string> args) {
  std::string command;
  if (auto from_args = command_from_args(args)) {
    command = std::move(*from_args);
  } else {
    const auto input = read_all_stdin();
    // Input that is not valid UTF-8 is refused before any parsing, with the same message as a
    // failed read.
    if (!input || !text::utf8::is_valid(*input)) {
      platform::write_stderr("VELKOR: could not read the command from stdin.\n");
      return 2;
    }
    command = command_from_hook_input(*input);
  }
  if (is_blank_command(command)) return 0;

  const std::string port_text = platform::read_env("PORT").value_or(std::string(kDefaultPort));
  const auto port = check_port(port_text);
  if (!port) return report_not_running(port_text);

  const auto answer =
      client::post_to_loopback(*port, "/intercept/command", "application/json", check_request_body(command),
                                 kCheckTimeout);
  // A failed exchange and a status outside 200–299 are both reported as the proxy not running.
  if (!answer || answer->status < 200 || answer->status > 299) return report_not_running(port_text);

  // A body that broke off after the head reads as no JSON.
  const CheckVerdict verdict = verdict_from_answer(answer->complete ? std::string_view(answer->body) : "");
  if (verdict.allowed) return 0;
  platform::write_stderr("VELKOR blocked this command: " + verdict.reason + "\n");
  return 2;
}

}  // namespace velkor::proxy
