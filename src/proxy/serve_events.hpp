#pragma once
// The diagnostic events of serve start-up, target "proxy".

#include <cstdint>
#include <string_view>

namespace velkor::proxy {

/// INFO "VELKOR local proxy starting" with port, openai_proxy and ide_intercept.
void log_proxy_starting(std::uint16_t port, std::string_view listen_address_text);
/// INFO "connected to VELKOR" with cloud: the URL with any password masked (cloud::masked_url).
void log_cloud_connected(std::string_view cloud_url);
/// WARN "cannot reach VELKOR yet (<error>); local rules still apply, retrying in background" with cloud,
/// masked as for log_cloud_connected. `error_text` is logged as given.
void log_cloud_unreachable(std::string_view error_text, std::string_view cloud_url);

}  // namespace velkor::proxy
