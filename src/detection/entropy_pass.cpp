#include "src/detection/entropy_pass.hpp"

#include <array>
#include <cstdint>

#include "src/detection/entropy.hpp"
#include "src/detection/token_scanner.hpp"

namespace velkor::detection::detail {
namespace {

// What each byte adds to the character test's three counts, one 16-bit lane each: letters (lane
// 0), digits (lane 1) and bytes other than ASCII letters, digits and + - . / = _ (lane 2). One
// addition per byte and no branch on the byte's class.
constexpr std::uint64_t kLetter = 1;
constexpr std::uint64_t kDigit = std::uint64_t{1} << 16;
constexpr std::uint64_t kOther = std::uint64_t{1} << 32;
constexpr std::array<std::uint64_t, 256> kSecretCharCounts = [] {
  std::array<std::uint64_t, 256> counts{};
  counts.fill(kOther);
  for (unsigned c = 'a'; c <= 'z'; ++c) {
    counts[c] = kLetter;
    counts[c - 'a' + 'A'] = kLetter;
  }
  for (unsigned c = '0'; c <= '9'; ++c) {
    counts[c] = kDigit;
  }
  for (const unsigned char c : {'+', '-', '.', '/', '=', '_'}) {
    counts[c] = 0;
  }
  return counts;
}();
// The lanes hold the counts of any token the entropy test takes.
static_assert(entropy::ENTROPY_MAX_TOKEN_BYTES < 0x10000);

// Only ASCII letters, digits and + - . / = _, with at least one letter and two digits. `token` is
// at most ENTROPY_MAX_TOKEN_BYTES long.
bool has_secret_characters(std::string_view token) {
  std::uint64_t counts = 0;
  for (const char c : token) {
    counts += kSecretCharCounts[static_cast<unsigned char>(c)];
  }
  const std::uint64_t letters = counts & 0xFFFFU;
  const std::uint64_t digits = (counts >> 16) & 0xFFFFU;
  const std::uint64_t others = counts >> 32;
  return others == 0 && letters >= 1 && digits >= 2;
}

}  // namespace

void entropy_pass(std::string_view segment, std::vector<model::Finding>& findings,
                  OverlapIndex& overlaps) {
  // Tokens with a non-ASCII character fail the character test, so the scanner leaves them out. The
  // tests are pure and a token must pass all of them, so their order changes no result: the
  // character test runs before the exemption because it is cheaper and rejects most code tokens.
  for_each_ascii_token(
      segment, entropy::ENTROPY_MIN_TOKEN_BYTES, entropy::ENTROPY_MAX_TOKEN_BYTES,
      [&](std::string_view token) {
        if (!has_secret_characters(token) || entropy::is_identifier_like(token) ||
            !entropy::reaches_entropy_threshold(token) ||
            overlaps.overlaps(token, findings)) {
          return;
        }
        findings.push_back(model::Finding{std::string(kEntropyRuleName), std::string(token),
                                             std::string(kEntropyDescription)});
      });
}

}  // namespace velkor::detection::detail
