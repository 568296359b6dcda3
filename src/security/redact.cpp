#include "src/security/redact.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace velkor::security {

namespace {

// `text` upper-cased with the full Unicode mapping of the root locale. Ill-formed UTF-8 bytes become
// U+FFFD; on an ICU failure (which a valid rule name does not cause) the text is returned unchanged.
std::string to_upper_full(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::string(text);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> wide(text.size() + 1);
  std::int32_t wide_len = 0;
  u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_len, text.data(),
                       static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);

  // One UTF-16 unit upper-cases to at most three.
  std::vector<UChar> upper(static_cast<std::size_t>(wide_len) * 3 + 1);
  status = U_ZERO_ERROR;
  const std::int32_t upper_len = u_strToUpper(upper.data(), static_cast<std::int32_t>(upper.size()),
                                              wide.data(), wide_len, "", &status);
  if (U_FAILURE(status)) return std::string(text);

  std::string out(static_cast<std::size_t>(upper_len) * 3 + 1, '\0');
  std::int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &out_len, upper.data(),
                     upper_len, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace

std::string redaction_marker(std::string_view rule_name) {
  std::string marker = "[REDACTED_";
  for (const char c : to_upper_full(rule_name)) {
    if (c == ' ') {
      marker.push_back('_');
    } else if (c != ':' && c != '(' && c != ')') {
      marker.push_back(c);
    }
  }
  marker.push_back(']');
  return marker;
}

std::string redact_secrets(std::string_view content, std::span<const Finding> findings) {
  std::string current(content);
  std::string next;
  for (const Finding& finding : findings) {
    const std::string_view needle = finding.match_text;
    if (needle.empty()) continue;
    std::size_t pos = current.find(needle);
    if (pos == std::string::npos) continue;

    const std::string marker = redaction_marker(finding.rule_name);
    next.clear();
    next.reserve(current.size());
    std::size_t from = 0;
    while (pos != std::string::npos) {
      next.append(current, from, pos - from);
      next.append(marker);
      from = pos + needle.size();
      pos = current.find(needle, from);
    }
    next.append(current, from, std::string::npos);
    current.swap(next);
  }
  return current;
}

}  // namespace velkor::security
