#pragma once
// Sequence: one atomic sequence counter that fills a cache line of its own.

#include <atomic>
#include <cstdint>

namespace tormid::engine {

/// A signed 64-bit sequence number, read and written atomically (sequentially consistent), padded
/// to exactly one 64-byte cache line so that counters written by different threads never share one.
/// The value is -1 at creation: nothing claimed or consumed yet.
///
/// A Sequence is either held inside another object (a ring's claim counter) or shared through a
/// `std::shared_ptr` (a consumer's position). Every operation is thread-safe and lock-free.
class alignas(64) Sequence {
 public:
  static constexpr std::int64_t kInitial = -1;

  explicit Sequence(std::int64_t initial = kInitial) noexcept : value_(initial) {}
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  /// The current value.
  [[nodiscard]] std::int64_t get() const noexcept { return value_.load(std::memory_order_seq_cst); }

  /// Replaces the value with `value`.
  void set(std::int64_t value) noexcept { value_.store(value, std::memory_order_seq_cst); }

  /// Adds `delta` in one atomic step and returns the new value; concurrent callers each get a
  /// distinct result. Example: on a fresh Sequence, add_and_get(1) == 0.
  [[nodiscard]] std::int64_t add_and_get(std::int64_t delta) noexcept {
    return value_.fetch_add(delta, std::memory_order_seq_cst) + delta;
  }

  /// Sets the value to `desired` only if it equals `expected`. Returns true when it did; otherwise
  /// stores the value it found in `expected`.
  [[nodiscard]] bool compare_and_set(std::int64_t& expected, std::int64_t desired) noexcept {
    return value_.compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
  }

 private:
  std::atomic<std::int64_t> value_;
  [[maybe_unused]] char padding_[56] = {};
};

static_assert(sizeof(Sequence) == 64, "a Sequence fills exactly one cache line");
static_assert(alignof(Sequence) == 64);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

}  // namespace tormid::engine
