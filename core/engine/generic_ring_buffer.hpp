#pragma once
// GenericRingBuffer: a fixed ring of events with many producers and one consumer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/system/result.hpp>

#include "core/common/error.hpp"
#include "core/engine/sequence.hpp"

namespace tormid::engine {

/// Number of slots of the audit event ring.
inline constexpr std::size_t EVENT_RING_CAPACITY = 1024;

namespace detail {

/// Accepts a ring capacity that is a power of two (1, 2, 4, ...); refuses 0 and every other number
/// with ValidationError, whose text names the refused capacity.
[[nodiscard]] boost::system::result<void, common::TormidError> check_ring_capacity(
    std::size_t capacity);

}  // namespace detail

/// A fixed ring of `capacity` slots over T with any number of concurrent producers and a single
/// consumer. Producers never wait for the consumer: when it lags by a whole ring, older events are
/// overwritten and the consumer learns from `get` that they were lost.
///
/// Algorithm. Sequence numbers 0, 1, 2, ... are handed out by an atomic fetch-and-add on the claim
/// counter; the event with sequence s lives in slot `s & mask`. Each slot holds its event, a stamp
/// (the sequence number of the event it holds, -1 before the first) and a short guard (a mutex held
/// only while one event is moved in or copied out).
///  - publish(s): take the slot's guard; if the stamp is below s, move the event in and set the stamp
///    to s; if it is already above s, a producer that lapped the ring (s + capacity or later) got
///    there first, so this event is dropped as lost. Stamps therefore only grow, and "stamp >= s"
///    means that sequence s is settled in its slot: stored, or superseded by a later event.
///  - Advancing the cursor: after settling s, the producer loops: read `cursor` c, and while the slot
///    of c + 1 has stamp >= c + 1, compare-and-set the cursor from c to c + 1. A producer that finishes
///    ahead of an earlier one stops at the gap; the earlier one, finishing last, walks the cursor over
///    the gap and every settled sequence after it. Stamp stores, stamp loads, cursor loads and
///    compare-and-sets are sequentially consistent, so of a producer settling c + 1 and a producer
///    moving the cursor to c, at least one sees the other's write: the cursor never stops short of a
///    settled run. Nobody waits for another producer; the loop only retries when the cursor moved.
///  - get(s): take the slot's guard; stamp == s gives a copy, stamp > s answers "lost". The guard keeps
///    a copy and a store of the same slot apart; it is the only wait a producer can meet.
///  - release(s): take the slot's guard; stamp == s puts T{} in place of the event, keeping the stamp,
///    so the memory of an event the consumer has finished with is not held until the slot's next lap.
/// Hence `cursor` reaches s only when every sequence up to s is settled, and `get` never gives a
/// half-written or mixed event.
///
/// Requirements on T: default-constructible (fills the slots), copy-constructible (for `get`), and
/// nothrow move-constructible (so that a claimed sequence is always settled).
///
/// Thread-safety: `publish` from any number of threads at once; `cursor` from any thread; `get` and
/// `release` from one consumer thread at a time; `add_gating_sequence` only before the ring is shared.
template <class T>
class GenericRingBuffer {
  static_assert(std::is_nothrow_move_constructible_v<T>);

 public:
  /// A new ring of `capacity` slots, each holding T{}, with `cursor` and the claim counter at -1 and no
  /// gating sequences. Errors: ValidationError when `capacity` is 0 or not a power of two; Internal
  /// when the slots cannot be allocated.
  [[nodiscard]] static boost::system::result<std::unique_ptr<GenericRingBuffer>, common::TormidError>
  create(std::size_t capacity);

  GenericRingBuffer(const GenericRingBuffer&) = delete;
  GenericRingBuffer& operator=(const GenericRingBuffer&) = delete;

  /// Registers a consumer's position. The ring keeps the handle but never reads it: producers do not
  /// look at consumers. Not thread-safe: call before the ring is shared.
  void add_gating_sequence(std::shared_ptr<Sequence> sequence) {
    gating_sequences_.push_back(std::move(sequence));
  }

  /// Gives back the memory of the event with sequence number `sequence` once the consumer is done with
  /// it: the slot then holds T{} again (the event leaves under the slot's guard and is destroyed after
  /// it is given back). A slot that producers have already moved on to a later event is left alone, so
  /// a release never touches an event the consumer has not seen. Afterwards get(sequence) gives T{}.
  /// Throws only what T{} throws, and then leaves the slot as it was. Called by the consumer only.
  /// Example: publish(e); release(0); get(0) == T{}.
  void release(std::int64_t sequence);

  /// Claims the next sequence number s, moves `event` into slot s & mask (the event it replaces is
  /// released after the slot's guard is given back) and advances `cursor` over every settled sequence.
  /// Never fails, never allocates and never waits for the consumer; it can only wait while `get` copies
  /// the very slot it is about to write.
  void publish(T event) noexcept;

  /// The published position: every sequence up to it is settled; -1 before the first publish.
  [[nodiscard]] std::int64_t cursor() const noexcept { return cursor_.get(); }

  /// A complete copy of the event with sequence number `sequence`, or std::nullopt when it was lost
  /// (its slot already holds sequence + capacity or a later one). Precondition: 0 <= sequence <=
  /// cursor(); a sequence that is not yet published also gives std::nullopt.
  /// Example: after 1025 publishes into a ring of 1024, get(0) is std::nullopt and get(1024) the last.
  [[nodiscard]] std::optional<T> get(std::int64_t sequence) const;

  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

 private:
  struct alignas(64) Slot {
    mutable std::mutex guard;
    std::atomic<std::int64_t> stamp{-1};
    T event{};
  };

  explicit GenericRingBuffer(std::size_t capacity)
      : buffer_(new Slot[capacity]), capacity_(capacity), mask_(capacity - 1) {}

  [[nodiscard]] Slot& slot_of(std::int64_t sequence) const noexcept {
    return buffer_[static_cast<std::size_t>(sequence) & mask_];
  }

  void advance_cursor() noexcept;

  std::unique_ptr<Slot[]> buffer_;
  Sequence cursor_;
  Sequence claim_sequence_;
  std::vector<std::shared_ptr<Sequence>> gating_sequences_;
  std::size_t capacity_;
  std::size_t mask_;
};

template <class T>
auto GenericRingBuffer<T>::create(std::size_t capacity)
    -> boost::system::result<std::unique_ptr<GenericRingBuffer>, common::TormidError> {
  if (auto checked = detail::check_ring_capacity(capacity); !checked) return checked.error();
  try {
    return std::unique_ptr<GenericRingBuffer>(new GenericRingBuffer(capacity));
  } catch (const std::bad_alloc&) {
    return common::TormidError{common::Internal{"cannot allocate the ring buffer's slots"}};
  }
}

template <class T>
void GenericRingBuffer<T>::publish(T event) noexcept {
  const std::int64_t sequence = claim_sequence_.add_and_get(1);
  Slot& slot = slot_of(sequence);
  std::optional<T> released;  // the event that leaves the slot, freed once the guard is given back
  {
    std::lock_guard lock(slot.guard);
    if (slot.stamp.load(std::memory_order_relaxed) < sequence) {
      // Replaced through move construction, which cannot throw (move assignment may, e.g. for JSON
      // values with different allocators), so a claimed sequence is always settled.
      released.emplace(std::move(slot.event));
      std::destroy_at(&slot.event);
      std::construct_at(&slot.event, std::move(event));
      slot.stamp.store(sequence, std::memory_order_seq_cst);
    }
    // Otherwise a later lap already holds the slot: this event is lost and stays in `event`.
  }
  advance_cursor();
}

template <class T>
void GenericRingBuffer<T>::release(std::int64_t sequence) {
  if (sequence < 0) return;
  T fresh{};  // built before the guard: the slot is never left without an event
  Slot& slot = slot_of(sequence);
  std::optional<T> released;  // freed once the guard is given back
  {
    std::lock_guard lock(slot.guard);
    if (slot.stamp.load(std::memory_order_relaxed) != sequence) return;
    released.emplace(std::move(slot.event));
    std::destroy_at(&slot.event);
    std::construct_at(&slot.event, std::move(fresh));
  }
}

template <class T>
void GenericRingBuffer<T>::advance_cursor() noexcept {
  std::int64_t current = cursor_.get();
  for (;;) {
    const std::int64_t next = current + 1;
    if (slot_of(next).stamp.load(std::memory_order_seq_cst) < next) return;
    // On failure another producer moved the cursor; `current` now holds its new value.
    if (cursor_.compare_and_set(current, next)) current = next;
  }
}

template <class T>
std::optional<T> GenericRingBuffer<T>::get(std::int64_t sequence) const {
  if (sequence < 0) return std::nullopt;
  const Slot& slot = slot_of(sequence);
  std::lock_guard lock(slot.guard);
  if (slot.stamp.load(std::memory_order_relaxed) != sequence) return std::nullopt;
  return slot.event;
}

}  // namespace tormid::engine
