// The background tasks' loops go on after a cycle that threw.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include "src/cloud/audit_flush_task.hpp"
#include "src/cloud/rule_sync_task.hpp"
#include "src/log/logging.hpp"

namespace velkor::cloud {
namespace {
namespace net = boost::asio;
using namespace std::chrono_literals;

// The test program's diagnostic output, installed once: ERROR events of `proxy` on standard output.
void install_error_output() {
  static const bool installed = [] {
    log::install_logging(false, log::parse_log_filter("proxy=error", nullptr));
    return true;
  }();
  (void)installed;
}

// A cloud whose first request throws `std::bad_alloc`; later ones get 200 with `body_for(url)`.
CloudClient throwing_once(std::function<std::string(const std::string&)> body_for) {
  auto calls = std::make_shared<int>(0);
  return [calls, body_for](client::ClientRequest request) -> net::awaitable<client::ClientResult> {
    if ((*calls)++ == 0) throw std::bad_alloc();
    co_return client::ClientResponse{200, {}, body_for(request.url)};
  };
}

// Runs `task` until `done` holds (10 s at most) and gives what standard output received meanwhile.
// A task that ended, by an exception or otherwise, fails the test.
std::string run_until(net::awaitable<void> task, const std::function<bool()>& done) {
  install_error_output();
  ::testing::internal::CaptureStdout();
  {
    net::io_context io;
    bool ended = false;
    net::co_spawn(io, std::move(task), [&](std::exception_ptr) { ended = true; });
    for (int i = 0; i < 1000 && !done() && !ended; ++i) io.run_for(10ms);
    EXPECT_FALSE(ended) << "the task ended";
    EXPECT_TRUE(done());
  }
  return ::testing::internal::GetCapturedStdout();
}

TEST(TaskCycles, RuleSyncGoesOnAfterACycleThatThrew) {
  auto rules = std::make_shared<state::RuleSet>();
  RuleSync sync(throwing_once([](const std::string& url) {
                  return url.ends_with("/version") ? std::string(R"({"version":"r1"})") : std::string("[]");
                }),
                "vlk_test_key", "http://cloud.test", rules);
  const std::string output = run_until(run_rule_sync(sync, 1ms), [&] { return sync.last_version() == "r1"; });
  EXPECT_NE(output.find("rule sync cycle failed: std::bad_alloc"), std::string::npos) << output;
}

TEST(TaskCycles, AuditFlushGoesOnAfterAStepThatThrew) {
  auto created = state::EventRing::create(tormid::engine::EVENT_RING_CAPACITY);
  ASSERT_TRUE(created);
  std::shared_ptr<state::EventRing> ring = std::move(*created);
  auto consumer = std::make_shared<tormid::engine::Sequence>();
  ring->add_gating_sequence(consumer);
  ring->publish(model::LogAudit{"IDE Scan (Blocked)", boost::json::object()});
  AuditUploader uploader(throwing_once([](const std::string&) { return std::string(); }), "vlk_test_key",
                         "http://cloud.test", ring, consumer);
  const std::string output =
      run_until(run_audit_flush(uploader, AuditPauses{1ms, 1ms}), [&] { return consumer->get() == 0; });
  EXPECT_NE(output.find("audit flush cycle failed: std::bad_alloc"), std::string::npos) << output;
}

}  // namespace
}  // namespace velkor::cloud
