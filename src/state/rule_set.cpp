/*
 * Awaits the inner lock, then wraps its guard with a pointer to rules_, so the list stays locked
 * as long as the returned guard lives.
 */
#include "src/state/rule_set.hpp"

#include <utility>

namespace velkor::state {

net::awaitable<RuleSet::ReadGuard> RuleSet::read() {
  auto guard = co_await lock_.read();
  co_return ReadGuard(std::move(guard), rules_);
}

net::awaitable<RuleSet::WriteGuard> RuleSet::write() {
  auto guard = co_await lock_.write();
  co_return WriteGuard(std::move(guard), rules_);
}

}  // namespace velkor::state
