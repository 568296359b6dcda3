#pragma once
// One rule-synchronisation cycle: version check, full fetch when the version changed, install.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "src/cloud/cloud_api.hpp"
#include "src/state/rule_set.hpp"

namespace velkor::cloud {

/// The rule synchronisation's state: its client, copies of the key and the URL, the time limits of each
/// request, the shared rule set it alone writes, and the version it installed last (empty at start).
/// Used by one coroutine at a time.
class RuleSync {
 public:
  enum class Outcome {
    VersionCheckFailed,  ///< WARN "Rule version check failed — retrying next tick"
    Unchanged,           ///< DEBUG "Rule version unchanged — skipping full fetch"
    FetchFailed,         ///< WARN "Full rule fetch failed after version change"; nothing changed
    Installed,           ///< INFO "Rule set changed — synced from VELKOR Cloud"
  };

  RuleSync(CloudClient client, std::string api_key, std::string cloud_url,
           std::shared_ptr<state::RuleSet> rules, CloudLimits limits = kCloudLimits);

  /// Asks for the version; when it differs byte for byte from the last installed one, fetches the list
  /// and replaces the whole rule set with it under `write`, logging the event of the outcome (target
  /// `proxy`). The last installed version moves only when a list is installed. Never fails.
  [[nodiscard]] boost::asio::awaitable<Outcome> cycle();

  [[nodiscard]] const std::string& last_version() const noexcept { return last_version_; }

 private:
  CloudClient client_;
  std::string api_key_;
  std::string cloud_url_;
  std::shared_ptr<state::RuleSet> rules_;
  CloudLimits limits_;
  std::string last_version_;
};

}  // namespace velkor::cloud
