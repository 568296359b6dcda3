/*
 * Reads the proxy's settings from raw environment text: the listen port, the bind address with a
 * loopback fallback, the API key, and the cloud base URL. It also gives the printable form of the
 * listening endpoint.
 */
#include "src/proxy/config.hpp"

#include "src/proxy/defaults.hpp"
#include "src/text/white_space.hpp"

namespace velkor::proxy {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // One leading '+' is accepted, unlike check_port, and both an empty text and a lone "+" give
  // nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

boost::asio::ip::address parse_bind_address(const std::optional<std::string>& value) {
  const auto fallback = boost::asio::ip::make_address_v4("127.0.0.1");
  if (!value) return fallback;
  const std::string written(text::trim_white_space(*value));
  // Only the plain text forms: no zone index ("%eth0"), no brackets, no host names.
  if (written.empty() || written.find_first_of("%[]") != std::string::npos) return fallback;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(written, ec);
  return ec ? boost::asio::ip::address(fallback) : address;
}

std::string listen_address_text(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string text;
  // IPv6 addresses are bracketed so that the colon before the port stays unambiguous, as in
  // [::1]:8081.
  if (address.is_v6()) text += '[';
  text += address.to_string();
  if (address.is_v6()) text += ']';
  text += ':';
  text += std::to_string(endpoint.port());
  return text;
}

std::optional<std::string> parse_api_key(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string parse_cloud_url(const std::optional<std::string>& value) {
  std::string url = value ? *value : std::string(DEFAULT_CLOUD_URL);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace velkor::proxy
