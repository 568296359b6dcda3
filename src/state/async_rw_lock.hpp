#pragma once
// AsyncRwLock: an asynchronous, first-come-first-served readers-writer lock for coroutines.

#include <cstddef>
#include <list>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace velkor::state {

namespace net = boost::asio;

/// A readers-writer lock for Boost.Asio C++20 coroutines. A coroutine that has to wait suspends; it
/// never blocks its thread.
///
/// Fairness: access is granted strictly in the order in which it was requested. A request is granted
/// at once only when nobody is queued ahead of it and the lock allows it (no writer holds it, and for a
/// writer, no reader either). Otherwise it queues; when the lock is released, the queue's head is
/// granted: a writer alone, or the whole run of consecutive readers at the head together. So a waiting
/// writer is never overtaken by readers that arrive after it, and a reader never by a later writer.
///
/// A waiter is resumed by posting to its own executor (its coroutine's executor), never inline in the
/// releasing call and never under the lock's internal mutex.
///
/// Cancellation is not supported: a request waits until it is granted. Callers hold the lock only for
/// short, non-blocking work, so waits are short.
///
/// Lifetime: the lock must outlive every guard and every waiting request; destroy it only when no
/// guard is alive and nobody waits.
///
/// Thread-safety: every member may be used from any thread at once.
class AsyncRwLock {
 public:
  /// Held access; releases it on destruction (or move-assignment). Move-only.
  template <bool kExclusive>
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

   private:
    friend class AsyncRwLock;
    explicit Guard(AsyncRwLock* lock) noexcept : lock_(lock) {}
    void release() noexcept {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->release(kExclusive);
    }
    AsyncRwLock* lock_;
  };
  using ReadGuard = Guard<false>;
  using WriteGuard = Guard<true>;

  AsyncRwLock();
  ~AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  /// Shared access, shared with other readers. Waits while a writer holds the lock or while any
  /// request made earlier still waits. Cannot fail.
  [[nodiscard]] net::awaitable<ReadGuard> read();

  /// Exclusive access. Waits while anyone holds the lock or while any earlier request waits.
  /// Cannot fail.
  [[nodiscard]] net::awaitable<WriteGuard> write();

  /// Number of requests waiting right now; for diagnostics and tests.
  [[nodiscard]] std::size_t waiting() const;

 private:
  struct Waiter;

  // Takes access at once if nobody waits and the lock allows it; the caller holds `mutex_`.
  bool try_take(bool exclusive);
  net::awaitable<void> acquire(bool exclusive);
  void release(bool exclusive) noexcept;

  mutable std::mutex mutex_;  // guards the fields below; never held while a waiter runs
  std::size_t readers_ = 0;   // readers holding the lock
  bool writer_ = false;       // a writer holds the lock
  std::list<Waiter> queue_;   // waiting requests, oldest first
};

}  // namespace velkor::state
