#include "src/detection/entropy_pass.hpp"

#include <array>
#include <cstdint>

#include "src/detection/entropy.hpp"
#include "src/detection/token_scanner.hpp"

namespace velkor::detection::detail {
namespace {

// Character classes of the character test: 0 not allowed, 1 letter, 2 digit, 3 one of + - . / = _.
constexpr std::array<std::uint8_t, 256> kSecretCharClass = [] {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned c = 'a'; c <= 'z'; ++c) {
    classes[c] = 1;
    classes[c - 'a' + 'A'] = 1;
  }
  for (unsigned c = '0'; c <= '9'; ++c) {
    classes[c] = 2;
  }
  for (const unsigned char c : {'+', '-', '.', '/', '=', '_'}) {
    classes[c] = 3;
  }
  return classes;
}();

// Only ASCII letters, digits and + - . / = _, with at least one letter and two digits.
bool has_secret_characters(std::string_view token) {
  std::size_t letters = 0;
  std::size_t digits = 0;
  for (const char c : token) {
    const std::uint8_t cls = kSecretCharClass[static_cast<unsigned char>(c)];
    if (cls == 0) {
      return false;
    }
    letters += cls == 1 ? 1 : 0;
    digits += cls == 2 ? 1 : 0;
  }
  return letters >= 1 && digits >= 2;
}

}  // namespace

void entropy_pass(std::string_view segment, std::vector<security::Finding>& findings,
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
        findings.push_back(security::Finding{std::string(kEntropyRuleName), std::string(token),
                                             std::string(kEntropyDescription)});
      });
}

}  // namespace velkor::detection::detail
