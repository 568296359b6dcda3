#pragma once
// RuleSet: the workspace rules behind an asynchronous, first-come-first-served readers-writer lock.

#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "src/state/async_rw_lock.hpp"
#include "src/model/db.hpp"

namespace velkor::state {

namespace net = boost::asio;

/// The list of workspace rules in the order the cloud API delivered them; empty at start. Shared
/// through a `std::shared_ptr<RuleSet>`.
///
/// Access goes through `read` and `write`, granted in request order (see AsyncRwLock);
/// waiting suspends the coroutine, never its thread. Hold a guard only for short work: the handlers
/// copy the list and drop the read guard before they scan; the rule sync replaces the list under the
/// write guard. Neither can fail. Thread-safe; the RuleSet must outlive its guards and waiters.
///
/// Example:
///     std::vector<model::InterceptorRule> rules = *co_await state.rules->read();   // copy, release
///     { auto guard = co_await rule_set.write(); *guard = std::move(fetched); }
class RuleSet {
 public:
  using Rules = std::vector<model::InterceptorRule>;

  /// Shared access: const view of the list while the guard lives.
  class ReadGuard {
   public:
    [[nodiscard]] const Rules& operator*() const noexcept { return *rules_; }
    [[nodiscard]] const Rules* operator->() const noexcept { return rules_; }

   private:
    friend class RuleSet;
    ReadGuard(AsyncRwLock::ReadGuard guard, const Rules& rules) noexcept
        : guard_(std::move(guard)), rules_(&rules) {}
    AsyncRwLock::ReadGuard guard_;
    const Rules* rules_;
  };

  /// Exclusive access: mutable view of the list while the guard lives.
  class WriteGuard {
   public:
    [[nodiscard]] Rules& operator*() const noexcept { return *rules_; }
    [[nodiscard]] Rules* operator->() const noexcept { return rules_; }

   private:
    friend class RuleSet;
    WriteGuard(AsyncRwLock::WriteGuard guard, Rules& rules) noexcept
        : guard_(std::move(guard)), rules_(&rules) {}
    AsyncRwLock::WriteGuard guard_;
    Rules* rules_;
  };

  RuleSet() = default;
  RuleSet(const RuleSet&) = delete;
  RuleSet& operator=(const RuleSet&) = delete;

  /// Shared access to the list; waits while a writer holds it or an earlier request waits.
  [[nodiscard]] net::awaitable<ReadGuard> read();

  /// Exclusive access to the list; waits while anyone holds it or an earlier request waits.
  [[nodiscard]] net::awaitable<WriteGuard> write();

 private:
  AsyncRwLock lock_;
  Rules rules_;
};

}  // namespace velkor::state
