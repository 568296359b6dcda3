#include "src/cloud/rule_sync_task.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "src/cloud/task_cycles.hpp"
#include "src/client/http_client.hpp"

namespace velkor::cloud {
namespace net = boost::asio;

boost::asio::awaitable<void> rule_sync_task(std::string api_key, std::string cloud_url,
                                            std::shared_ptr<state::RuleSet> rules) {
  // The task's own client: its connection to the cloud is kept, and it never waits behind forwards.
  client::Client client(co_await net::this_coro::executor);
  RuleSync sync(held_by(client), std::move(api_key), std::move(cloud_url), std::move(rules));
  co_await run_rule_sync(sync, kRuleSyncPause);
}

boost::asio::awaitable<void> run_rule_sync(RuleSync& sync, std::chrono::milliseconds pause) {
  auto cycle = [&sync, pause]() -> boost::asio::awaitable<std::chrono::milliseconds> {
    (void)co_await sync.cycle();
    co_return pause;
  };
  co_await run_task_cycles("rule sync", cycle, pause);
}

}  // namespace velkor::cloud
