/*
 * Runs the audit upload as a loop of cycles. audit_flush_task builds its own Client and
 * AuditUploader on the coroutine's executor, and run_audit_flush turns each uploader step into the
 * pause before the next one and hands the loop to run_task_cycles.
 */
#include "src/cloud/audit_flush_task.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "src/cloud/task_cycles.hpp"
#include "src/client/http_client.hpp"
#include "src/log/logging.hpp"

namespace velkor::cloud {
namespace net = boost::asio;

boost::asio::awaitable<void> audit_flush_task(std::string api_key, std::string cloud_url,
                                              std::shared_ptr<state::EventRing> events,
                                              std::shared_ptr<tormid::engine::Sequence> consumer_sequence) {
  // The task's own client: its connection to the cloud is kept, and it never waits behind forwards.
  client::Client client(co_await net::this_coro::executor);
  // The uploader gets held_by(client); both stay in this coroutine frame until run_audit_flush
  // returns.
  AuditUploader uploader(held_by(client), std::move(api_key), std::move(cloud_url), std::move(events),
                         std::move(consumer_sequence));
  co_await run_audit_flush(uploader, kAuditPauses);
}

boost::asio::awaitable<void> run_audit_flush(AuditUploader& uploader, AuditPauses pauses) {
  // Captures the uploader by reference and the pauses by value, and returns the pause that
  // run_task_cycles waits before the next cycle.
  auto cycle = [&uploader, pauses]() -> boost::asio::awaitable<std::chrono::milliseconds> {
    switch (co_await uploader.step()) {
      case AuditUploader::Step::Uploaded:
      case AuditUploader::Step::Skipped:
        co_return std::chrono::milliseconds::zero();  // a backlog goes out batch after batch
      case AuditUploader::Step::Idle:
        co_return pauses.idle;
      case AuditUploader::Step::Failed:
        // Failed leaves the switch so that the warning below is logged before the failure pause.
        break;
    }
    log::log_event(spdlog::level::warn, log::kProgramTarget, "Audit flush to Cloud failed \u2014 retrying in 5s");
    co_return pauses.failure;
  };
  // The third argument is the pause after a cycle that throws.
  co_await run_task_cycles("audit flush", cycle, pauses.failure);
}

}  // namespace velkor::cloud
