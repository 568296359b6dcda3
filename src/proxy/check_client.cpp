#include "src/proxy/check_client.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "src/platform/environment.hpp"
#include "src/platform/http_client.hpp"
#include "src/platform/process.hpp"
#include "src/proxy/check_command.hpp"

namespace velkor::proxy {
namespace {

constexpr std::chrono::seconds kCheckTimeout{5};

// All of standard input, or nullopt when reading fails. Blocking is fine: the check runs alone on the
// main task and nothing else waits for this thread.
std::optional<std::string> read_all_stdin() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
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

boost::asio::awaitable<int> run_check(std::vector<std::string> args) {
  std::string command;
  if (auto from_args = command_from_args(args)) {
    command = std::move(*from_args);
  } else {
    const auto input = read_all_stdin();
    if (!input || !platform::is_valid_utf8(*input)) {
      platform::write_stderr("VELKOR: could not read the command from stdin.\n");
      co_return 2;
    }
    command = command_from_hook_input(*input);
  }
  if (is_blank_command(command)) co_return 0;

  const std::string port_text = platform::read_env("PORT").value_or("8081");
  auto url = check_url(port_text);
  if (!url) co_return report_not_running(port_text);

  platform::ClientRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = check_request_body(command);
  request.timeout = kCheckTimeout;
  const auto answer = co_await platform::send(std::move(request));
  // An answer whose body breaks off after its head still has a status; its body then reads as no JSON.
  const unsigned status = answer ? answer->status : answer.error().status;
  if (status < 200 || status > 299) co_return report_not_running(port_text);

  const CheckVerdict verdict = verdict_from_answer(answer ? std::string_view(answer->body) : std::string_view());
  if (verdict.allowed) co_return 0;
  platform::write_stderr("VELKOR blocked this command: " + verdict.reason + "\n");
  co_return 2;
}

}  // namespace velkor::proxy
