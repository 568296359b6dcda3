#pragma once
// Keeps the shared rule set equal to the workspace's rules in the cloud.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "src/state/rule_set.hpp"

namespace velkor::cloud {

/// The pause after each cycle, whatever its outcome.
inline constexpr std::chrono::seconds kRuleSyncPause{10};

/// Runs for the life of the process: a first cycle at once, then one 10 s after each cycle; each request
/// within kCloudLimits. Never fails; every error is logged at WARN and retried on the next cycle.
boost::asio::awaitable<void> rule_sync_task(std::string api_key, std::string cloud_url,
                                            std::shared_ptr<proxy::RuleSet> rules);

}  // namespace velkor::cloud
