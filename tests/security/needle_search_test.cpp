#include "src/security/needle_search.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::security::detail {
namespace {

std::vector<std::size_t> naive_starts(std::string_view text, std::string_view needle) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) {
    starts.push_back(pos);
  }
  return starts;
}

void expect_same_as_naive(std::string_view text, const std::vector<std::string>& needles) {
  const std::vector<std::string_view> views(needles.begin(), needles.end());
  const NeedleOccurrences found = NeedleOccurrences::find(text, views);
  for (std::size_t i = 0; i < needles.size(); ++i) {
    SCOPED_TRACE(needles[i]);
    const auto starts = found.starts(i);
    EXPECT_EQ(std::vector<std::size_t>(starts.begin(), starts.end()), naive_starts(text, needles[i]));
  }
}

TEST(NeedleOccurrences, OverlappingShortLongAndDuplicateNeedles) {
  expect_same_as_naive("aaab", {"aa", "b", "aaab", "aa", "c"});
  expect_same_as_naive("abcdefghabcdefghabcdefgh",
                       {"abcdefgh", "abcdefghabcdefgh", "bcdefgha", "h", "ghab", "abcdefghX", "abcdefghabcdefgh"});
  expect_same_as_naive("", {"a", "abcdefghij"});
  expect_same_as_naive("short", {"longer than the text"});
}

TEST(NeedleOccurrences, SameAsNaiveSearchOnRandomInputs) {
  std::mt19937 rng(11);  // fixed seed
  for (int round = 0; round < 300; ++round) {
    const std::string alphabet = round % 2 == 0 ? "ab" : "abcdefgh";
    std::string text;
    for (std::size_t n = rng() % 600; n > 0; --n) text += alphabet[rng() % alphabet.size()];
    std::vector<std::string> needles;
    for (std::size_t n = 1 + rng() % 30; n > 0; --n) {
      std::string needle;
      if (!text.empty() && rng() % 3 != 0) {
        const std::size_t from = rng() % text.size();
        needle = text.substr(from, 1 + rng() % std::min<std::size_t>(text.size() - from, 40));
      } else {
        for (std::size_t k = 1 + rng() % 20; k > 0; --k) needle += alphabet[rng() % alphabet.size()];
      }
      needles.push_back(std::move(needle));
    }
    SCOPED_TRACE(round);
    expect_same_as_naive(text, needles);
  }
}

// Few long needles in a long text: the text is looked at every 16th position only.
TEST(NeedleOccurrences, LongTextFewNeedles) {
  std::mt19937 rng(5);  // fixed seed
  for (int round = 0; round < 20; ++round) {
    std::string text;
    for (std::size_t n = 20000; n > 0; --n) text += "abcd"[rng() % (round % 2 == 0 ? 2 : 4)];
    std::vector<std::string> needles;
    for (int k = 0; k < 3; ++k) {
      const std::size_t from = rng() % (text.size() - 60);
      needles.push_back(text.substr(from, 24 + rng() % 30));
    }
    needles.push_back(std::string(30, 'a'));  // occurs overlapping itself, within one stride
    text.replace(rng() % 19000, 40, std::string(40, 'a'));
    SCOPED_TRACE(round);
    expect_same_as_naive(text, needles);
  }
}

}  // namespace
}  // namespace velkor::security::detail
