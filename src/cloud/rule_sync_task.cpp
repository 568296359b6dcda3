#include "src/cloud/rule_sync_task.hpp"

namespace velkor::cloud {

boost::asio::awaitable<void> rule_sync_task(std::string, std::string, std::shared_ptr<proxy::RuleSet>) {
  co_return;
}

}  // namespace velkor::cloud
