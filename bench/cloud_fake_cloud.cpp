// A fast stand-in for the cloud API, for the cloud load figures (bench/cloud_load.py):
//   GET  /api/v1/proxy/rules/version  -> {"version":"bench-1"}
//   GET  /api/v1/proxy/rules          -> the rule list given on the command line ("[]" by default)
//   POST /api/v1/proxy/audit          -> 204, after `delay_ms`; counts the uploads and their events
//   GET  /stats                       -> {"uploads":N,"events":M}
// Every answer except /stats waits `delay_ms` first (0: answer at once), to play a slow cloud.
// Prints "listening on <port>" once it accepts connections.
// Usage: cloud_fake_cloud [port (0 = any free port)] [delay_ms] [rules JSON]

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fake_server.hpp"
#include "src/server/http_router.hpp"

namespace net = boost::asio;
using velkor::server::BodyPolicy;
using velkor::http::HttpRequest;
using velkor::http::HttpResponse;

namespace {

std::atomic<std::uint64_t> uploads{0};
std::atomic<std::uint64_t> events{0};

// Each event of an upload body is one object whose only key starts with "Log".
std::uint64_t count_events(std::string_view body) {
  std::uint64_t n = 0;
  for (auto at = body.find("{\"Log"); at != std::string_view::npos; at = body.find("{\"Log", at + 5)) ++n;
  return n;
}

net::awaitable<void> pause(std::chrono::milliseconds delay) {
  if (delay.count() == 0) co_return;
  net::steady_timer timer(co_await net::this_coro::executor, delay);
  co_await timer.async_wait(net::use_awaitable);
}

}  // namespace

int main(int argc, char** argv) {
  const auto port = static_cast<unsigned short>(argc > 1 ? std::atoi(argv[1]) : 0);
  const std::chrono::milliseconds delay(argc > 2 ? std::atoi(argv[2]) : 0);
  const std::string rules = argc > 3 ? argv[3] : "[]";
  const int threads = 2;

  const velkor::http::HeaderList json = {{"Content-Type", "application/json"}};
  auto router = std::make_shared<velkor::server::Router>();
  router->route("GET", "/api/v1/proxy/rules/version", BodyPolicy::Raw,
                [delay, json](HttpRequest) -> net::awaitable<HttpResponse> {
                  co_await pause(delay);
                  co_return HttpResponse{200, json, R"({"version":"bench-1"})"};
                });
  router->route("GET", "/api/v1/proxy/rules", BodyPolicy::Raw,
                [delay, json, rules](HttpRequest) -> net::awaitable<HttpResponse> {
                  co_await pause(delay);
                  co_return HttpResponse{200, json, rules};
                });
  router->route("POST", "/api/v1/proxy/audit", BodyPolicy::Raw,
                [delay](HttpRequest request) -> net::awaitable<HttpResponse> {
                  co_await pause(delay);
                  uploads.fetch_add(1);
                  events.fetch_add(count_events(request.body));
                  co_return HttpResponse{204, {}, {}};
                });
  router->route("GET", "/stats", BodyPolicy::Raw, [json](HttpRequest) -> net::awaitable<HttpResponse> {
    co_return HttpResponse{200, json,
                           "{\"uploads\":" + std::to_string(uploads.load()) +
                               ",\"events\":" + std::to_string(events.load()) + "}"};
  });
  return velkor::bench::serve_fake(port, threads, std::move(router));
}
