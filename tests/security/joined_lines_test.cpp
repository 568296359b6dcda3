#include "src/security/joined_lines.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "src/canon/canon_windows.hpp"

namespace velkor::security::detail {
namespace {

std::string joined_string(const std::vector<std::string_view>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) text += '\n';
    text += lines[i];
  }
  return text;
}

TEST(JoinedLines, CopiesPiecesOfTheJoinedText) {
  const std::vector<std::string_view> lines{"ab", "", "c"};
  const JoinedLines joined(lines);
  ASSERT_EQ(joined.size(), 5U);
  std::string out = "old";
  joined.copy(1, 4, out);
  EXPECT_EQ(out, "b\n\n");
  joined.copy(0, 5, out);
  EXPECT_EQ(out, "ab\n\nc");
  joined.copy(3, 3, out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(JoinedLines(std::vector<std::string_view>{}).size(), 0U);
  EXPECT_EQ(JoinedLines(std::vector<std::string_view>{""}).size(), 0U);
}

// Windows cut through the reader, with the boundary test on the few bytes it copies, against
// cut_windows of the whole joined text: lines of ASCII, two-, three- and four-byte characters and
// stray continuation bytes, from one window to several, cuts falling inside characters and on
// line feeds.
TEST(JoinedLines, WindowsAreThoseOfTheJoinedText) {
  std::mt19937 rng(3);  // fixed seed
  const std::vector<std::string> pieces{"a", "word ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\n"};
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> storage;
    const std::size_t target = round < 10 ? rng() % 20000 : 16000 + rng() % 60000;
    std::size_t total = 0;
    while (total < target) {
      std::string line;
      for (std::size_t n = rng() % 120; n > 0; --n) {
        const std::string& piece = pieces[rng() % pieces.size()];
        if (piece != "\n") line += piece;
      }
      total += line.size() + 1;
      storage.push_back(std::move(line));
    }
    const std::vector<std::string_view> lines(storage.begin(), storage.end());
    const std::string text = joined_string(lines);
    const JoinedLines joined(lines);
    ASSERT_EQ(joined.size(), text.size());

    std::vector<std::string> windows;
    std::string bytes;
    std::string window;
    canon::for_each_window(
        joined.size(),
        [&](std::size_t pos) { return joined.floor_boundary(pos, bytes); },
        [&](std::size_t start, std::size_t end) {
          joined.copy(start, end, window);
          windows.push_back(window);
        });
    const std::vector<std::string_view> expected = canon::cut_windows(text);
    SCOPED_TRACE(round);
    ASSERT_EQ(windows.size(), expected.size());
    for (std::size_t i = 0; i < windows.size(); ++i) EXPECT_EQ(windows[i], expected[i]) << i;
  }
}

}  // namespace
}  // namespace velkor::security::detail
