/*
 * Asks the cloud for the rule version and, only when it differs from the last installed one,
 * fetches the whole list and swaps it into the shared rule set under its write guard. A failed
 * check or fetch logs a warning and returns its outcome without touching the set or the stored
 * version, so the next cycle tries again.
 */
#include "src/cloud/rule_sync.hpp"

#include <utility>

#include "src/cloud/rule_fetch.hpp"
#include "src/log/logging.hpp"

namespace velkor::cloud {

RuleSync::RuleSync(CloudClient client, std::string api_key, std::string cloud_url,
                   std::shared_ptr<state::RuleSet> rules, CloudLimits limits)
    : client_(std::move(client)),
      api_key_(std::move(api_key)),
      cloud_url_(std::move(cloud_url)),
      rules_(std::move(rules)),
      limits_(limits) {}

boost::asio::awaitable<RuleSync::Outcome> RuleSync::cycle() {
  auto version = co_await fetch_rule_version(client_, cloud_url_, api_key_, limits_);
  if (!version) {
    log::log_event(spdlog::level::warn, log::kProgramTarget, "Rule version check failed \u2014 retrying next tick",
                        {{"err", version.error().text}});
    co_return Outcome::VersionCheckFailed;
  }
  // The installed set already has this version, so the full fetch is skipped.
  if (*version == last_version_) {
    log::log_event(spdlog::level::debug, log::kProgramTarget, "Rule version unchanged \u2014 skipping full fetch");
    co_return Outcome::Unchanged;
  }
  auto fetched = co_await fetch_rules(client_, cloud_url_, api_key_, limits_);
  if (!fetched) {
    log::log_event(spdlog::level::warn, log::kProgramTarget, "Full rule fetch failed after version change",
                        {{"err", fetched.error().text}});
    co_return Outcome::FetchFailed;
  }
  {
    auto guard = co_await rules_->write();
    // The count is read before the swap, because afterwards `fetched` holds the old list.
    const std::size_t count = fetched->size();
    guard->swap(*fetched);  // the old list is released after the guard, in `fetched`
    log::log_event(spdlog::level::info, log::kProgramTarget, "Rule set changed \u2014 synced from VELKOR Cloud",
                        {{"rules", std::to_string(count)}, {"version", *version}});
    // The version is stored only after a list is installed, so a failed fetch leaves it unchanged
    // and the next cycle fetches again.
    last_version_ = std::move(*version);
  }
  co_return Outcome::Installed;
}

}  // namespace velkor::cloud
