#include "core/engine/generic_ring_buffer.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tormid::engine {
namespace {

using Ring = GenericRingBuffer<std::string>;

std::unique_ptr<Ring> make_ring(std::size_t capacity) {
  auto ring = Ring::create(capacity);
  EXPECT_TRUE(ring.has_value());
  return std::move(*ring);
}

// Longer than the small-string buffer, so a use of a released event shows under ASan.
std::string event_text(std::int64_t sequence) {
  return "event number " + std::to_string(sequence) + " with some text beyond the inline buffer";
}

TEST(SequenceTest, StartsAtMinusOneAndFillsOneCacheLine) {
  Sequence sequence;
  EXPECT_EQ(sequence.get(), -1);
  sequence.set(41);
  EXPECT_EQ(sequence.add_and_get(1), 42);
  EXPECT_EQ(sizeof(Sequence), 64u);
}

TEST(RingBufferCreate, RefusesZeroAndNonPowersOfTwo) {
  for (std::size_t capacity : {std::size_t{0}, std::size_t{3}, std::size_t{1000}, std::size_t{1025}}) {
    SCOPED_TRACE(capacity);
    auto ring = Ring::create(capacity);
    ASSERT_FALSE(ring.has_value());
    EXPECT_TRUE(std::holds_alternative<common::ValidationError>(ring.error()));
  }
  EXPECT_EQ(common::debug_text(Ring::create(1000).error()),
            R"(ValidationError("ring buffer capacity must be a power of two, got 1000"))");
  for (std::size_t capacity : {std::size_t{1}, std::size_t{2}, EVENT_RING_CAPACITY}) {
    auto ring = Ring::create(capacity);
    ASSERT_TRUE(ring.has_value());
    EXPECT_EQ((*ring)->capacity(), capacity);
  }
}

TEST(RingBuffer, StartsWithNothingToCopy) {
  auto ring = make_ring(EVENT_RING_CAPACITY);
  ring->add_gating_sequence(std::make_shared<Sequence>());
  EXPECT_EQ(ring->cursor(), -1);
  EXPECT_EQ(ring->get(0), std::nullopt);
}

TEST(RingBuffer, FirstEventTakesSlotZeroAndNextLapReplacesIt) {
  auto ring = make_ring(EVENT_RING_CAPACITY);
  ring->publish(event_text(0));
  EXPECT_EQ(ring->cursor(), 0);
  EXPECT_EQ(ring->get(0), event_text(0));

  for (std::int64_t s = 1; s < 1024; ++s) ring->publish(event_text(s));
  EXPECT_EQ(ring->cursor(), 1023);
  EXPECT_EQ(ring->get(0), event_text(0));
  EXPECT_EQ(ring->get(1023), event_text(1023));

  ring->publish(event_text(1024));  // slot 0 again
  EXPECT_EQ(ring->cursor(), 1024);
  EXPECT_EQ(ring->get(0), std::nullopt);
  EXPECT_EQ(ring->get(1024), event_text(1024));
  EXPECT_EQ(ring->get(1), event_text(1));
}

TEST(RingBuffer, SequenceNotYetPublishedIsNotHandedOut) {
  auto ring = make_ring(4);
  ring->publish(event_text(0));
  EXPECT_EQ(ring->get(1), std::nullopt);
  EXPECT_EQ(ring->get(-1), std::nullopt);
}

TEST(RingBuffer, ConsumerFarBehindSeesOnlyTheLastLap) {
  auto ring = make_ring(8);
  for (std::int64_t s = 0; s < 30; ++s) ring->publish(event_text(s));
  EXPECT_EQ(ring->cursor(), 29);
  for (std::int64_t s = 0; s <= 29; ++s) {
    SCOPED_TRACE(s);
    if (s < 22) {
      EXPECT_EQ(ring->get(s), std::nullopt);
    } else {
      EXPECT_EQ(ring->get(s), event_text(s));
    }
  }
}

TEST(RingBuffer, ReleaseEmptiesTheSlotButNeverTouchesALaterLap) {
  auto ring = make_ring(4);
  for (std::int64_t s = 0; s < 2; ++s) ring->publish(event_text(s));
  ring->release(0);
  EXPECT_EQ(ring->get(0), std::string());
  EXPECT_EQ(ring->get(1), event_text(1));

  for (std::int64_t s = 2; s < 6; ++s) ring->publish(event_text(s));  // 4 and 5 take slots 0 and 1
  ring->release(0);
  ring->release(1);
  ring->release(-1);
  EXPECT_EQ(ring->get(4), event_text(4));
  EXPECT_EQ(ring->get(5), event_text(5));
  EXPECT_EQ(ring->get(1), std::nullopt);  // lost, not released
}

}  // namespace
}  // namespace tormid::engine
