#include "src/cloud/audit_flush_task.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/cloud/audit_upload.hpp"
#include "src/net/http_client.hpp"
#include "src/log/logging.hpp"

namespace velkor::cloud {
namespace net = boost::asio;

boost::asio::awaitable<void> audit_flush_task(std::string api_key, std::string cloud_url,
                                              std::shared_ptr<proxy::EventRing> events,
                                              std::shared_ptr<tormid::engine::Sequence> consumer_sequence) {
  // The task's own client: its connection to the cloud is kept, and it never waits behind forwards.
  platform::Client client(co_await net::this_coro::executor);
  AuditUploader uploader(held_by(client), std::move(api_key), std::move(cloud_url), std::move(events),
                         std::move(consumer_sequence));
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    const auto step = co_await uploader.step();
    if (step == AuditUploader::Step::Uploaded || step == AuditUploader::Step::Skipped) continue;
    if (step == AuditUploader::Step::Failed) {
      platform::log_event(spdlog::level::warn, "proxy", "Audit flush to Cloud failed \u2014 retrying in 5s");
      timer.expires_after(kAuditFailurePause);
    } else {
      timer.expires_after(kAuditIdlePoll);
    }
    const auto [ec] = co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    if (ec) co_return;  // cancelled: the runtime is shutting down
  }
}

}  // namespace velkor::cloud
