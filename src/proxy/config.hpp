#pragma once
// Serve-mode configuration from the environment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace velkor::proxy {

/// Parses a PORT value: an optional single "+" then one or more ASCII digits with value <= 65535
/// (leading zeros allowed, 0 accepted). Nothing is trimmed. nullopt for anything else.
/// Examples: "+8081" → 8081, "08081" → 8081, "0" → 0, "65536" / "-1" / "" / "8081 " → nullopt.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);

/// The bind address from a VELKOR_BIND value (nullopt when unset or not UTF-8): trimmed of Unicode
/// whitespace and parsed as a plain IPv4 or IPv6 address (no host names, brackets or zone index);
/// 127.0.0.1 when unset or unparsable. Example: " ::1 " → ::1; "localhost" → 127.0.0.1.
[[nodiscard]] boost::asio::ip::address parse_bind_address(const std::optional<std::string>& value);

/// "address:port", an IPv6 address in square brackets. Example: [::1]:8081.
[[nodiscard]] std::string listen_address_text(const boost::asio::ip::tcp::endpoint& endpoint);

/// The API key from a VELKOR_API_KEY value: trimmed of Unicode whitespace; nullopt when unset, not UTF-8
/// or blank.
[[nodiscard]] std::optional<std::string> parse_api_key(const std::optional<std::string>& value);

/// The cloud URL from a VELKOR_CLOUD_URL value: the value unchanged, or DEFAULT_CLOUD_URL when unset,
/// then without every trailing "/". Example: "http://x//" → "http://x"; "//" → "".
[[nodiscard]] std::string parse_cloud_url(const std::optional<std::string>& value);

}  // namespace velkor::proxy
