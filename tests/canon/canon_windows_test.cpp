/*
 * Checks cut_windows, which splits text into windows of at most 16384 bytes, each overlapping the
 * previous one by about 512 bytes, with cuts moved so that no UTF-8 character is split.
 */
#include "src/canon/canon_windows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "src/text/utf8.hpp"

namespace velkor::canon {
namespace {

// Offsets [begin, end) of each window in `text`.
std::vector<std::pair<std::size_t, std::size_t>> offsets(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const auto w : cut_windows(text)) {
    // The begin offset is a pointer difference, so each window must be a view into text.
    const auto begin = static_cast<std::size_t>(w.data() - text.data());
    out.emplace_back(begin, begin + w.size());
  }
  return out;
}

using Offsets = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(CutWindows, SizesAroundTheLimit) {
  // Empty text still yields one empty window.
  EXPECT_EQ(offsets(""), (Offsets{{0, 0}}));
  EXPECT_EQ(offsets(std::string(16384, 'a')), (Offsets{{0, 16384}}));
  // The second window starts at 16384 − 512 = 15872 and runs to the end.
  EXPECT_EQ(offsets(std::string(16385, 'a')), (Offsets{{0, 16384}, {15872, 16385}}));
  EXPECT_EQ(offsets(std::string(16384 + 15872 + 1, 'a')),
            (Offsets{{0, 16384}, {15872, 32256}, {31744, 32257}}));
}

TEST(CutWindows, NeverSplitsACharacter) {
  // A two-byte character across byte 16384: the first window ends before it.
  std::string text(16383, 'a');
  text += "\u00E9";
  text += std::string(100, 'b');
  // The é occupies bytes 16383 and 16384, so the first window stops at 16383 and the next starts
  // at 16383 − 512 = 15871.
  EXPECT_EQ(offsets(text), (Offsets{{0, 16383}, {15871, text.size()}}));

  // A four-byte character across the overlap start: the next window starts at its first byte.
  std::string four(15870, 'a');
  four += "\U0001F600";  // bytes 15870..15873
  four += std::string(16384 - four.size() + 10, 'c');
  // The overlap start 15872 falls inside the emoji, so it moves back to the emoji's lead byte at
  // 15870.
  EXPECT_EQ(offsets(four), (Offsets{{0, 16384}, {15870, four.size()}}));
}

TEST(CutWindows, LongMixedTextIsCoveredWithOverlaps) {
  const std::string_view pieces[] = {"a", "\u00E9", "\u20AC", "\U0001F600", " "};
  std::string text;
  for (std::size_t i = 0; text.size() < 200000; ++i) text += pieces[(i * 7 + i / 3) % 5];
  const auto windows = offsets(text);
  ASSERT_GT(windows.size(), 12U);
  EXPECT_EQ(windows.front().first, 0U);
  EXPECT_EQ(windows.back().second, text.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto [begin, end] = windows[i];
    SCOPED_TRACE(i);
    EXPECT_LE(end - begin, 16384U);
    EXPECT_TRUE(
        text::utf8::is_valid(std::string_view(text).substr(begin, end - begin)));
    if (i > 0) {
      // Moving back to a lead byte adds at most three bytes, so the shared part is 512 to 515
      // bytes.
      const std::size_t shared = windows[i - 1].second - begin;
      EXPECT_GE(shared, 512U);
      EXPECT_LE(shared, 515U);
    }
  }
}

}  // namespace
}  // namespace velkor::canon
