/*
 * Decides from the first argument whether the program serves, prints its version, prints its
 * usage, or runs the check client, and supplies the texts those branches print. async_main
 * dispatches through select_mode. For check it hands run_check the span from check_arguments,
 * which points into the args vector that the coroutine owns.
 */
#include "src/proxy/command_line.hpp"

#include <algorithm>
#include <cstdio>

#include "src/platform/process.hpp"
#include "src/proxy/check_client.hpp"
#include "src/proxy/defaults.hpp"
#include "src/proxy/serve.hpp"

namespace velkor::proxy {

// VELKOR_VERSION is the project version, passed in by the build.
std::string_view version_line() { return "velkor-proxy " VELKOR_VERSION "\n"; }

// The Environment lines embed the build defaults DEFAULT_CLOUD_URL and DEFAULT_UPSTREAM_URL, so
// changing those defaults changes this text.
std::string usage_text() {
  std::string text;
  text += "VELKOR local proxy\n";
  text += "\n";
  text += "Usage:\n";
  text += "  VELKOR_API_KEY=vlk_live_... velkor-proxy     Start the proxy\n";
  text += "  velkor-proxy check \"<command>\"               Check a command before running it\n";
  text += "  velkor-proxy check < hook.json               Same, reading an agent hook's JSON from stdin\n";
  text += "\n";
  text += "check exits 0 when the command is allowed and 2 when VELKOR blocks it (the reason is\n";
  text += "printed to stderr). It asks the proxy running on this machine, so start the proxy first.\n";
  text += "\n";
  text += "Environment:\n";
  text += "  VELKOR_API_KEY    Your workspace API key (required)\n";
  text += "  PORT              Local port (default 8081)\n";
  text += "  VELKOR_BIND       Listen address (default 127.0.0.1; 0.0.0.0 exposes it to your network)\n";
  text += "  VELKOR_CLOUD_URL  VELKOR API (default ";
  text += DEFAULT_CLOUD_URL;
  text += ")\n";
  text += "  OPENAI_UPSTREAM   Model API the chat proxy forwards to (default ";
  text += DEFAULT_UPSTREAM_URL;
  text += ")\n";
  return text;
}

Mode select_mode(const std::vector<std::string>& args) {
  // No argument beyond the program name means serve, and any other first word, including "-h",
  // gives usage.
  if (args.size() < 2) return Mode::Serve;
  const std::string& first = args[1];
  if (first == "-V" || first == "--version") return Mode::Version;
  if (first == "check") return Mode::Check;
  return Mode::Usage;
}

std::span<const std::string> check_arguments(const std::vector<std::string>& args) {
  // std::min keeps the subspan offset within the size, so {"velkor-proxy"} yields an empty span.
  return std::span<const std::string>(args).subspan(std::min<std::size_t>(args.size(), 2));
}

boost::asio::awaitable<void> async_main(std::vector<std::string> args) {
  switch (select_mode(args)) {
    case Mode::Serve:
      co_await run_serve();
      co_return;
    case Mode::Version:
      platform::write_stdout(version_line());
      co_return;
    case Mode::Usage:
      platform::write_stdout(usage_text());
      co_return;
    case Mode::Check:
      // The process ends here with run_check's status, so this case has no co_return.
      platform::exit_now(run_check(check_arguments(args)));
  }
}

}  // namespace velkor::proxy
