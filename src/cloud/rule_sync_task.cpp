#include "src/cloud/rule_sync_task.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/cloud/rule_sync.hpp"
#include "src/net/http_client.hpp"

namespace velkor::cloud {
namespace net = boost::asio;

boost::asio::awaitable<void> rule_sync_task(std::string api_key, std::string cloud_url,
                                            std::shared_ptr<proxy::RuleSet> rules) {
  // The task's own client: its connection to the cloud is kept, and it never waits behind forwards.
  platform::Client client(co_await net::this_coro::executor);
  RuleSync sync(held_by(client), std::move(api_key), std::move(cloud_url), std::move(rules));
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    (void)co_await sync.cycle();
    timer.expires_after(kRuleSyncPause);
    const auto [ec] = co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    if (ec) co_return;  // cancelled: the runtime is shutting down
  }
}

}  // namespace velkor::cloud
