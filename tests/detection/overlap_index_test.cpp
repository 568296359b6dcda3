/*
 * Checks that OverlapIndex::overlaps reports whether the token and any finding's match text
 * contain one another, in either direction, by comparing it with a plain pairwise search. Each
 * query passes the whole findings vector, so findings added between calls must also be seen.
 * Random rounds over small alphabets create many shared substrings and near misses. A second suite
 * builds enough findings for the index's tables to grow, both with no text-size hint and with a
 * one-mebibyte hint.
 */
#include "src/detection/overlap_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace velkor::detection::detail {
namespace {

using model::Finding;

// Reference answer that compares the token with every finding in both directions; an empty match
// text is found in any token, so it always counts.
bool brute_force(std::string_view token, const std::vector<Finding>& findings) {
  for (const Finding& f : findings) {
    if (f.match_text.find(token) != std::string::npos || token.find(f.match_text) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Rule name and description are fixed because only the match text affects overlap.
Finding finding(std::string text) { return {"r", std::move(text), "d"}; }

TEST(OverlapIndex, BothDirectionsAndShortFindings) {
  // At 26 bytes the token is longer than the 25-byte decoy and than the short findings below, so
  // containment is tested both ways.
  const std::string token = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // 26 bytes
  struct Case {
    std::string name;
    std::string text;
    bool overlaps;
  };
  const Case cases[] = {
      {"equal", token, true},
      {"finding holds the token", "xx" + token + "yy", true},
      {"token holds a long finding", token.substr(3, 20), true},
      {"token holds a short finding", "KLMNO", true},
      {"token holds a one-byte finding", "Z", true},
      {"empty finding is in every token", "", true},
      {"shares 25 bytes only", token.substr(1) + "!", false},
      {"unrelated", "abcdefghijklmnopqrstuvwxyz", false},
      {"short unrelated", "KLMNP", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlapIndex index;
    // The first finding is 25 digits and shares no byte with the token, so each case's answer
    // depends only on the second finding.
    const std::vector<Finding> findings{finding("0123456789012345678901234"), finding(c.text)};
    EXPECT_EQ(index.overlaps(token, findings), c.overlaps);
  }
}

TEST(OverlapIndex, IndexesFindingsAppendedBetweenQueries) {
  OverlapIndex index;
  std::vector<Finding> findings;
  const std::string token = "the-token-of-twenty-two";
  EXPECT_FALSE(index.overlaps(token, findings));
  findings.push_back(finding("prefix " + token));
  EXPECT_TRUE(index.overlaps(token, findings));
}

// Tokens cut from earlier findings or wrapped around them, some with one byte changed, over small
// alphabets so that texts share long substrings: exercises every chain and near miss.
TEST(OverlapIndex, AgreesWithPairwiseComparison) {
  // Fixed seed, so a failing round replays the same tokens.
  std::mt19937 rng(20240611);
  std::size_t overlapping = 0;
  std::size_t apart = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const std::string alphabet = round % 2 == 0 ? "ab" : "abcdefgh";
    // In every fourth round some findings are 1 to 19 bytes long, below the 20-byte floor used for
    // tokens.
    const bool with_short = round % 4 == 3;
    const auto pick = [&](std::size_t min, std::size_t max) {
      return std::uniform_int_distribution<std::size_t>(min, max)(rng);
    };
    const auto random_text = [&](std::size_t n) {
      std::string out(n, ' ');
      for (char& c : out) {
        c = alphabet[rng() % alphabet.size()];
      }
      return out;
    };
    OverlapIndex index;
    std::vector<Finding> findings;
    for (int step = 0; step < 300; ++step) {
      const std::size_t kind = rng() % 4;
      if (kind == 0 || findings.empty()) {
        findings.push_back(finding(random_text(with_short && rng() % 4 == 0 ? pick(1, 19) : pick(20, 260))));
        continue;
      }
      const std::string& base = findings[rng() % findings.size()].match_text;
      std::string token;
      // A slice of an earlier finding is always inside it, unless the mutation below changes it.
      if (kind == 1 && base.size() >= 20) {
        const std::size_t len = pick(20, std::min<std::size_t>(200, base.size()));
        token = base.substr(pick(0, base.size() - len), len);
      } else if (kind == 2 && base.size() <= 180) {
        // Wrapping keeps the base inside the token; the loop pads it to at least 20 bytes.
        token = random_text(pick(0, 10)) + base + random_text(pick(0, 10));
        while (token.size() < 20) {
          token += random_text(1);
        }
      } else {
        token = random_text(pick(20, 200));
      }
      if (rng() % 2 == 0) {
        // 'z' is in neither alphabet, so one changed byte can turn a sure overlap into a near
        // miss.
        token[rng() % token.size()] = 'z';
      }
      const bool expected = brute_force(token, findings);
      ASSERT_EQ(index.overlaps(token, findings), expected) << token;
      ++(expected ? overlapping : apart);
      if (!expected) {
        // Tokens that overlap nothing become findings, which tests that the next query indexes
        // appended entries.
        findings.push_back(finding(token));
      }
    }
  }
  // Both answers occur often enough for the comparison to mean something.
  EXPECT_GT(overlapping, 500U);
  EXPECT_GT(apart, 500U);
}

// Enough findings for the tables to outgrow their first size, for a text length that gives the
// size they jump to and for none (growth step by step): answers stay those of pairwise comparison.
TEST(OverlapIndex, AgreesWithPairwiseComparisonWhileItsTablesGrow) {
  std::mt19937 rng(77);
  const auto random_text = [&](std::size_t n) {
    std::string out(n, ' ');
    for (char& c : out) c = "abcdefghijklmnopqrstuvwxyz0123456789"[rng() % 36];
    return out;
  };
  // Zero gives step-by-step growth; 1 << 20 gives the size the tables jump to from a text length.
  for (const std::size_t text_bytes : {std::size_t{0}, std::size_t{1} << 20}) {
    SCOPED_TRACE(text_bytes);
    OverlapIndex index(text_bytes);
    std::vector<Finding> findings;
    std::size_t overlapping = 0;
    for (int step = 0; step < 1200; ++step) {
      std::string token = random_text(200);
      if (step % 10 == 9) {
        // Every tenth token is a 40 to 99 byte slice of an earlier 200-byte finding, so it always
        // overlaps.
        const std::string& base = findings[rng() % findings.size()].match_text;
        token = base.substr(rng() % 100, 40 + rng() % 60);
      }
      const bool expected = brute_force(token, findings);
      ASSERT_EQ(index.overlaps(token, findings), expected) << step;
      if (expected) {
        ++overlapping;
      } else {
        findings.push_back(finding(token));
      }
    }
    // 1200 steps give 120 slices. The random 36-character tokens are expected never to overlap, so
    // the count is exactly 120.
    EXPECT_EQ(overlapping, 120U);
  }
}

}  // namespace
}  // namespace velkor::detection::detail
