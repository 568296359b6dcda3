#include "src/detection/entropy_pass.hpp"

#include "src/detection/entropy.hpp"

namespace velkor::detection::detail {
namespace {

// Only ASCII letters, digits and + - . / = _, with at least one letter and two digits.
bool has_secret_characters(std::string_view token) {
  std::size_t letters = 0;
  std::size_t digits = 0;
  for (const char c : token) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      ++letters;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c != '+' && c != '-' && c != '.' && c != '/' && c != '=' && c != '_') {
      return false;
    }
  }
  return letters >= 1 && digits >= 2;
}

}  // namespace

void entropy_pass(std::string_view segment, std::vector<security::Finding>& findings,
                  OverlapIndex& overlaps) {
  for_each_token(segment, [&](std::string_view token) {
    // The cheap tests first; the character counts and the overlap search only for survivors.
    if (token.size() < entropy::ENTROPY_MIN_TOKEN_BYTES || token.size() > entropy::ENTROPY_MAX_TOKEN_BYTES ||
        entropy::is_identifier_like(token) || !has_secret_characters(token) ||
        entropy::shannon_entropy(token) < entropy::ENTROPY_THRESHOLD || overlaps.overlaps(token, findings)) {
      return;
    }
    findings.push_back(security::Finding{std::string(kEntropyRuleName), std::string(token),
                                         std::string(kEntropyDescription)});
  });
}

}  // namespace velkor::detection::detail
