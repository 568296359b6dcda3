#pragma once
// Constants of the canonical pass of the hardened scan.

#include <array>
#include <cstddef>
#include <string_view>

namespace velkor::canon {

/// Longest window, in bytes, into which the canonicalised text is cut.
inline constexpr std::size_t WINDOW_BYTES = 16384;
/// Bytes by which the next window reaches back into the previous one.
inline constexpr std::size_t WINDOW_OVERLAP = 512;
/// Most canonical forms held for one window, the unchanged window included.
inline constexpr std::size_t MAX_FORMS = 24;
/// Longest form text in bytes (the shortest is 1).
inline constexpr std::size_t MAX_FORM_BYTES = 65536;
/// Shortest run the base64, hex and base32 decoders decode.
inline constexpr std::size_t MIN_DECODE_LEN = 16;

/// The rule names whose findings are accepted from canonical forms, compared byte for byte.
inline constexpr std::array<std::string_view, 6> HIGH_CONFIDENCE_RULES = {
    "VELKOR Secret Key", "Stripe Secret Key", "AWS Access Key", "GitHub Personal Access Token",
    "Slack Webhook URL", "PEM Private Key",
};

}  // namespace velkor::canon
