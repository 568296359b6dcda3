#include "src/proxy/block_payload.hpp"

#include "src/security/redact.hpp"

namespace velkor::proxy {

std::string block_payload(std::string_view scanned_text, const security::HardenedScan& scan) {
  if (scan.obfuscated) return std::string(kObfuscatedPayloadMarker);
  return security::redact_secrets(scanned_text, scan.findings);
}

}  // namespace velkor::proxy
