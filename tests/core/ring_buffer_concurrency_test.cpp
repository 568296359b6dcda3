#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/generic_ring_buffer.hpp"

namespace tormid::engine {
namespace {

// The text of event `counter` of producer `producer`: longer than the small-string buffer, and its
// whole content follows from the two numbers, so a torn or mixed copy cannot pass `parse_event`.
std::string make_event(int producer, int counter) {
  std::string head = "p" + std::to_string(producer) + ":c" + std::to_string(counter) + ":";
  std::string text = head;
  while (text.size() < 96) text += head;
  return text;
}

// The producer and counter of a well-formed event; std::nullopt for anything else.
std::optional<std::pair<int, int>> parse_event(const std::string& text) {
  int producer = 0;
  int counter = 0;
  if (std::sscanf(text.c_str(), "p%d:c%d:", &producer, &counter) != 2) return std::nullopt;
  if (make_event(producer, counter) != text) return std::nullopt;
  return std::pair{producer, counter};
}

struct RunResult {
  std::int64_t copied = 0;
  std::int64_t lost = 0;
  std::vector<std::string> failures;
};

// Runs `producers` threads that each publish `per_producer` events while one consumer thread follows
// the cursor and checks every copy. With `losses_allowed` false, every sequence at or below the cursor
// must be copyable. With `release_copied`, the consumer releases each event once it has its copy.
RunResult run_producers_and_consumer(GenericRingBuffer<std::string>& ring, int producers,
                                     int per_producer, bool losses_allowed, bool release_copied = false) {
  const std::int64_t total = std::int64_t{producers} * per_producer;
  std::atomic<bool> start{false};
  std::atomic<bool> producers_done{false};
  RunResult result;

  std::thread consumer([&] {
    auto fail = [&](std::string what) {
      if (result.failures.size() < 10) result.failures.push_back(std::move(what));
    };
    std::vector<int> last_counter(static_cast<std::size_t>(producers), -1);
    std::int64_t next = 0;
    std::int64_t last_cursor = -1;
    while (next < total) {
      const bool finished = producers_done.load();
      const std::int64_t cursor = ring.cursor();
      if (finished && cursor < total - 1) {
        fail("cursor stuck at " + std::to_string(cursor) + " after every producer finished");
        break;
      }
      if (cursor < last_cursor) fail("cursor moved back to " + std::to_string(cursor));
      if (cursor >= total) fail("cursor beyond the last claimed sequence");
      last_cursor = cursor;
      for (; next <= cursor; ++next) {
        std::optional<std::string> event = ring.get(next);
        if (!event) {
          ++result.lost;
          if (!losses_allowed) fail("sequence " + std::to_string(next) + " not copyable");
          continue;
        }
        ++result.copied;
        if (release_copied) ring.release(next);
        auto parsed = parse_event(*event);
        if (!parsed) {
          fail("malformed event at " + std::to_string(next) + ": " + *event);
          continue;
        }
        auto& last = last_counter[static_cast<std::size_t>(parsed->first)];
        if (parsed->second <= last) fail("producer order broken at " + std::to_string(next));
        last = parsed->second;
      }
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      while (!start.load()) std::this_thread::yield();
      for (int c = 0; c < per_producer; ++c) ring.publish(make_event(p, c));
    });
  }
  start.store(true);
  for (auto& thread : threads) thread.join();
  producers_done.store(true);
  consumer.join();
  EXPECT_EQ(ring.cursor(), total - 1);
  if (result.failures.empty()) {
    EXPECT_EQ(result.copied + result.lost, total);
  }
  return result;
}

std::unique_ptr<GenericRingBuffer<std::string>> make_ring(std::size_t capacity) {
  auto ring = GenericRingBuffer<std::string>::create(capacity);
  EXPECT_TRUE(ring.has_value());
  return std::move(*ring);
}

TEST(RingBufferConcurrency, CursorNeverPassesAnUnstoredEvent) {
  // The ring is larger than the whole run: nothing can be lost, so every sequence at or below the
  // cursor must be there in full.
  auto ring = make_ring(std::size_t{1} << 15);
  RunResult result = run_producers_and_consumer(*ring, 8, 3000, /*losses_allowed=*/false);
  EXPECT_EQ(result.failures, std::vector<std::string>{});
  EXPECT_EQ(result.lost, 0);
}

TEST(RingBufferConcurrency, LappingProducersNeverTearEvents) {
  // Tiny rings: producers lap the consumer and each other all the time. A consumer that releases what
  // it copied races the producers of the next lap for the slot: a release that emptied a later event
  // would show up as a malformed copy.
  for (bool release_copied : {false, true}) {
    for (std::size_t capacity : {std::size_t{2}, std::size_t{16}, EVENT_RING_CAPACITY}) {
      SCOPED_TRACE(std::to_string(capacity) + (release_copied ? " releasing" : ""));
      auto ring = make_ring(capacity);
      RunResult result = run_producers_and_consumer(*ring, 8, 3000, /*losses_allowed=*/true, release_copied);
      EXPECT_EQ(result.failures, std::vector<std::string>{});
      if (release_copied) continue;
      // Once every producer is done, the last lap is whole and readable.
      const std::int64_t cursor = ring->cursor();
      for (std::int64_t s = cursor - static_cast<std::int64_t>(capacity) + 1; s <= cursor; ++s) {
        auto event = ring->get(s);
        ASSERT_TRUE(event.has_value()) << "sequence " << s;
        EXPECT_TRUE(parse_event(*event).has_value());
      }
    }
  }
}

TEST(RingBufferConcurrency, ContendedSlotKeepsTheNewestEvent) {
  // One slot and producers that publish at the same moment, round after round: often the producer
  // with the lower sequence takes the slot's guard last. Its event must then be dropped, never
  // written over the newer one, so the newest event is always there once a round is over.
  auto ring = make_ring(1);
  constexpr int kProducers = 3;
  constexpr int kRounds = 2000;
  std::atomic<int> newest_missing{0};
  std::barrier round_end(kProducers, [&]() noexcept {
    const std::int64_t cursor = ring->cursor();
    if (!ring->get(cursor).has_value()) ++newest_missing;
  });
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int round = 0; round < kRounds; ++round) {
        ring->publish(make_event(p, round));
        round_end.arrive_and_wait();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ring->cursor(), std::int64_t{kProducers} * kRounds - 1);
  EXPECT_EQ(newest_missing.load(), 0);
}

// An event whose first move blocks until released, to hold a producer inside its slot store.
struct Gate {
  std::atomic<bool> armed{true};
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
};

struct GatedEvent {
  Gate* gate = nullptr;
  std::string text;

  GatedEvent() = default;
  GatedEvent(Gate* g, std::string t) : gate(g), text(std::move(t)) {}
  GatedEvent(const GatedEvent&) = default;
  GatedEvent(GatedEvent&& other) noexcept
      : gate(std::exchange(other.gate, nullptr)), text(std::move(other.text)) {
    if (gate != nullptr && gate->armed.exchange(false)) {
      gate->entered.store(true);
      while (!gate->released.load()) std::this_thread::yield();
    }
  }
};

TEST(RingBufferConcurrency, LaterEventStaysHiddenUntilEarlierOneIsStored) {
  auto created = GenericRingBuffer<GatedEvent>::create(4);
  ASSERT_TRUE(created.has_value());
  auto& ring = **created;
  Gate gate;

  std::thread slow([&] { ring.publish(GatedEvent{&gate, "first"}); });  // claims 0, then stalls
  while (!gate.entered.load()) std::this_thread::yield();

  ring.publish(GatedEvent{nullptr, "second"});  // claims 1 and finishes first
  EXPECT_EQ(ring.cursor(), -1);

  gate.released.store(true);
  slow.join();
  EXPECT_EQ(ring.cursor(), 1);
  EXPECT_EQ(ring.get(0)->text, "first");
  EXPECT_EQ(ring.get(1)->text, "second");
}

}  // namespace
}  // namespace tormid::engine
