/*
 * Starts the proxy and keeps it serving: run_serve reads settings from the environment, installs
 * logging, checks the API key against the cloud, builds the shared state, spawns two background
 * tasks, then opens the listener and serves. The steps run in a fixed order. Logging comes first
 * so the start-up events pass through the configured filter. The probe runs before any state
 * exists, so a rejected key ends start-up early. The gating sequence is attached to the event ring
 * before the ring is shared. A failed configuration or listener step writes to stderr and ends the
 * process with status 2 or 1; a ring that cannot be created aborts it.
 */
#include "src/proxy/serve.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/common/error.hpp"
#include "core/engine/generic_ring_buffer.hpp"
#include "core/engine/sequence.hpp"
#include "src/cloud/audit_flush_task.hpp"
#include "src/cloud/cloud_probe.hpp"
#include "src/cloud/rule_sync_task.hpp"
#include "src/platform/environment.hpp"
#include "src/runtime/event_loops.hpp"
#include "src/client/http_client.hpp"
#include "src/server/http_server.hpp"
#include "src/log/exception_what.hpp"
#include "src/log/logging.hpp"
#include "src/platform/process.hpp"
#include "src/proxy/config.hpp"
#include "src/proxy/defaults.hpp"
#include "src/proxy/router.hpp"
#include "src/proxy/serve_events.hpp"
#include "src/state/app_state.hpp"

namespace velkor::proxy {
namespace net = boost::asio;
namespace {

void install_diagnostics() {
  const auto no_color = platform::read_env("NO_COLOR");
  // Colour is turned off only when NO_COLOR is set and non-empty. NO_COLOR=1 disables colour,
  // while NO_COLOR set to an empty value keeps it.
  const bool color = !(no_color && !no_color->empty());
  std::vector<std::string> rejected;
  // An unset VELKOR_LOG parses as an empty filter. Directives that cannot be read are collected in
  // `rejected`, and the rest still form the filter.
  auto filter = log::parse_log_filter(platform::read_env("VELKOR_LOG").value_or(""), &rejected);
  for (const auto& entry : rejected) {
    // These warnings go straight to stderr because logging is only installed after this loop.
    platform::write_stderr("warning: invalid logging directive '" + entry + "' in VELKOR_LOG, ignoring it\n");
  }
  log::install_logging(color, std::move(filter));
  // The HTTP server writes its events to spdlog's default logger: they appear under the program's target.
  log::use_as_default_logger(log::kProgramTarget);
}

// One GET of the rule version with the key: 401 ends start-up, anything else only logs.
net::awaitable<void> run_probe(std::string api_key, std::string cloud_url) {
  // The send function is passed in, so the probe uses the same HTTP client that forwards requests.
  const auto probe = co_await cloud::probe_cloud(client::send, cloud_url, api_key);
  switch (probe.verdict) {
    case cloud::ProbeResult::Verdict::Unreachable:
      log_cloud_unreachable(probe.error, cloud_url);
      break;
    case cloud::ProbeResult::Verdict::Rejected:
      platform::write_stderr("The API key was rejected by VELKOR. Check VELKOR_API_KEY.\n");
      // A rejected key gets the same exit status as the configuration errors in run_serve.
      platform::exit_now(2);
    case cloud::ProbeResult::Verdict::Connected:
      log_cloud_connected(cloud_url);
      break;
  }
}

// Background tasks are never awaited; anything that escapes them is logged, never fatal.
auto log_task_end(const char* name) {
  // The returned lambda is the co_spawn completion handler. A task that ends normally hands it a
  // null exception_ptr, and nothing is logged.
  return [name](std::exception_ptr error) {
    if (!error) return;
    const auto what = log::exception_what(error);
    // The message is, for example, "rule sync ended: <what>", or just "rule sync ended" when
    // exception_what yields nothing.
    log::log_event(spdlog::level::err, log::kProgramTarget, std::string(name) + " ended" + (what ? ": " + *what : ""));
  };
}

}  // namespace

// g++ 12 pairs the inlined allocation of this coroutine's frame (Asio's recycling allocator) with the
// wrong deallocation and reports -Wmismatched-new-delete; the pair is Asio's own and matches.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
net::awaitable<void> run_serve() {
  // This runs before any other step, so the events logged below already use the colour and filter
  // chosen here.
  install_diagnostics();

  // An unset PORT falls back to kDefaultPort, which goes through the same parse_port check.
  const std::string port_text = platform::read_env("PORT").value_or(std::string(kDefaultPort));
  const auto port = parse_port(port_text);
  if (!port) {
    platform::write_stderr("PORT must be a number (for example 8081).\n");
    platform::exit_now(2);
  }
  // VELKOR_BIND is passed as the optional read_env returns, so an unset variable is handled inside
  // parse_bind_address.
  const net::ip::tcp::endpoint endpoint(parse_bind_address(platform::read_env("VELKOR_BIND")), *port);
  const std::string listen_text = listen_address_text(endpoint);
  log_proxy_starting(*port, listen_text);

  const auto api_key = parse_api_key(platform::read_env("VELKOR_API_KEY"));
  if (!api_key) {
    platform::write_stderr(
        "VELKOR_API_KEY is not set. Create an API key in the VELKOR dashboard (API Keys), then run:\n"
        "  VELKOR_API_KEY=vlk_live_... velkor-proxy\n");
    platform::exit_now(2);
  }
  // The cloud URL has no failure path here; parse_cloud_url always yields a string.
  const std::string cloud_url = parse_cloud_url(platform::read_env("VELKOR_CLOUD_URL"));

  // The HTTP library is loaded here rather than at process start: without it nothing can be forwarded.
  if (const auto problem = client::http_library_problem()) {
    platform::write_stderr("Cannot load the HTTP library: " + *problem + "\n");
    platform::exit_now(1);
  }

  // Start-up waits for the probe. Only a rejected key stops it; an unreachable cloud is logged and
  // start-up goes on.
  co_await run_probe(*api_key, cloud_url);

  // Unlike the configuration errors above, a ring that cannot be created aborts the process
  // instead of exiting with a status.
  auto created = state::EventRing::create(tormid::engine::EVENT_RING_CAPACITY);
  if (!created) {
    platform::write_stderr("cannot create the event ring: " + tormid::common::debug_text(created.error()) + "\n");
    std::abort();
  }
  // This one Sequence is shared by the ring, as its gating sequence, and by the audit flush task,
  // which receives it below.
  auto consumer_sequence = std::make_shared<tormid::engine::Sequence>();
  (*created)->add_gating_sequence(consumer_sequence);
  // The ring becomes shared only after its gating sequence is added, so every holder sees the ring
  // already gated.
  std::shared_ptr<state::EventRing> events(std::move(*created));
  auto rules = std::make_shared<state::RuleSet>();
  // AppState holds the shared pointers, so the tasks and the handlers share one RuleSet and one
  // event ring.
  const state::AppState state{rules, *api_key, cloud_url, events};

  // Each background task, and each accepted connection, goes to the next worker loop.
  const auto executor = co_await net::this_coro::executor;
  const server::ExecutorPicker next_loop = runtime::EventLoops::placer(executor);
  // rule_sync_task receives state.rules, the same RuleSet the router's handlers reach through
  // state.for_handlers().
  net::co_spawn(next_loop(), cloud::rule_sync_task(state.api_key, state.cloud_url, state.rules),
                log_task_end("rule sync"));
  net::co_spawn(next_loop(), cloud::audit_flush_task(state.api_key, state.cloud_url, state.events, consumer_sequence),
                log_task_end("audit flush"));

  // The router is built after both tasks are spawned, from the handler view of the same state.
  auto router = build_router(state.for_handlers());

  // The listener is opened on the start-up coroutine's executor; next_loop, passed to serve below,
  // places the accepted connections.
  auto acceptor = server::open_listener(executor, endpoint);
  if (!acceptor) {
    platform::write_stderr("Cannot listen on " + listen_text + ": " + acceptor.error().message() +
                           ". Is another proxy already running? Try PORT=8082.\n");
    platform::exit_now(1);
  }
  platform::write_stdout("VELKOR proxy is running on http://" + listen_text + " (press Ctrl+C to stop)\n");

  // serve only comes back with an error code when serving stops. An empty code ends the coroutine
  // normally; any other code ends the process with status 1.
  const auto error = co_await server::serve(std::move(*acceptor), std::move(router), {}, next_loop);
  if (!error) co_return;
  platform::write_stderr("VELKOR proxy stopped: " + error.message() + "\n");
  platform::exit_now(1);
}

#pragma GCC diagnostic pop

}  // namespace velkor::proxy
