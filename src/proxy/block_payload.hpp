#pragma once
// The payload of a LogBlock audit event, shared by the chat and the check routes.

#include <string>
#include <string_view>

#include "src/security/scanner.hpp"

namespace velkor::proxy {

/// Marker that stands in the payload when a finding was seen only in a de-obfuscated form.
inline constexpr std::string_view kObfuscatedPayloadMarker = "[REDACTED_OBFUSCATED_PAYLOAD]";

/// The scanned text with every finding redacted (redact_secrets). When the scan reports `obfuscated`, the
/// secret was seen only in a decoded, folded or whitespace-free form that redaction cannot find in the
/// original text, so the payload (which leaves the machine with the audit upload) is the marker instead.
/// Example: a base64-encoded key gives "[REDACTED_OBFUSCATED_PAYLOAD]".
[[nodiscard]] std::string block_payload(std::string_view scanned_text, const security::HardenedScan& scan);

}  // namespace velkor::proxy
