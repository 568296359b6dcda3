#pragma once
// Keeps the shared rule set equal to the workspace's rules in the cloud.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "src/cloud/rule_sync.hpp"
#include "src/state/rule_set.hpp"

namespace velkor::cloud {

/// The pause after each cycle, whatever its outcome.
inline constexpr std::chrono::seconds kRuleSyncPause{10};

/// Runs for the life of the process: a first cycle at once, then one 10 s after each cycle; each request
/// within kCloudLimits. Never fails; every error is logged at WARN and retried on the next cycle, and an
/// exception that escapes a cycle is logged at ERROR (see run_rule_sync).
boost::asio::awaitable<void> rule_sync_task(std::string api_key, std::string cloud_url,
                                            std::shared_ptr<state::RuleSet> rules);

/// The loop of rule_sync_task over `sync`: a first cycle at once, then one `pause` after each, whatever
/// its outcome. A cycle that throws is logged at ERROR as "rule sync cycle failed: <what>" and followed
/// by the same pause (run_task_cycles). Returns only when a pause is cancelled. `sync` must outlive it.
boost::asio::awaitable<void> run_rule_sync(RuleSync& sync, std::chrono::milliseconds pause);

}  // namespace velkor::cloud
