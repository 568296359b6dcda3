// Audit upload throughput: building upload bodies, and uploading batches to an in-process fake cloud
// on loopback through the real HTTP client (a fresh connection per request, as the task does).

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>

#include "src/cloud/audit_upload.hpp"
#include "src/cloud/event_json.hpp"
#include "src/client/http_client.hpp"
#include "src/server/http_router.hpp"
#include "src/server/http_server.hpp"

namespace net = boost::asio;
using namespace velkor;

namespace {

// The two events of a blocked command, as the check route publishes them.
void blocked_command_events(int n, std::vector<model::LocalProxyEvent>& out) {
  const std::string reason = "Custom Rule Match: block";
  out.emplace_back(model::LogBlock{reason, "git push https://[REDACTED_DATABASE_CONNECTION_STRING] #" + std::to_string(n)});
  boost::json::object metadata;
  metadata["reason"] = reason;
  metadata["risk_score"] = 90u;
  out.emplace_back(model::LogAudit{"Terminal Command (Blocked)", std::move(metadata)});
}

void BM_AuditBody(benchmark::State& state) {
  std::vector<model::LocalProxyEvent> events;
  for (int n = 0; n < 25; ++n) blocked_command_events(n, events);
  for (auto _ : state) {
    auto body = cloud::audit_body(events);
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}
BENCHMARK(BM_AuditBody);

// A cloud that answers every upload with 204, served on two threads.
class LoopbackCloud {
 public:
  LoopbackCloud() : io_(2) {
    auto acceptor = server::open_listener(io_.get_executor(), {net::ip::make_address("127.0.0.1"), 0});
    url_ = "http://127.0.0.1:" + std::to_string(acceptor->local_endpoint().port());
    auto router = std::make_shared<server::Router>();
    router->route("POST", "/api/v1/proxy/audit", server::BodyPolicy::Raw,
                  [](http::HttpRequest) -> net::awaitable<http::HttpResponse> {
                    co_return http::HttpResponse{204, {}, {}};
                  });
    net::co_spawn(io_, server::serve(std::move(*acceptor), std::move(router)), net::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~LoopbackCloud() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  [[nodiscard]] const std::string& url() const { return url_; }

 private:
  net::io_context io_;
  std::string url_;
  std::vector<std::thread> threads_;
};

// One iteration: 50 events published, then one step of the upload loop (one request of 50 events).
void BM_AuditUploadLoopback(benchmark::State& state) {
  LoopbackCloud cloud;
  auto ring = std::shared_ptr<state::EventRing>(state::EventRing::create(1024).value());
  auto consumer = std::make_shared<tormid::engine::Sequence>();
  ring->add_gating_sequence(consumer);
  cloud::AuditUploader uploader(client::send, "vlk_bench_key", cloud.url(), ring, consumer);

  net::io_context client_io;
  auto guard = net::make_work_guard(client_io);
  std::thread client_thread([&] { client_io.run(); });

  std::vector<model::LocalProxyEvent> events;
  for (int n = 0; n < 25; ++n) blocked_command_events(n, events);
  for (auto _ : state) {
    for (const auto& event : events) ring->publish(event);
    const auto step = net::co_spawn(client_io, uploader.step(), net::use_future).get();
    if (step != cloud::AuditUploader::Step::Uploaded) state.SkipWithError("upload failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
  guard.reset();
  client_thread.join();
}
BENCHMARK(BM_AuditUploadLoopback)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
