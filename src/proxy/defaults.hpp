#pragma once
// Built-in base URLs, used when VELKOR_CLOUD_URL or OPENAI_UPSTREAM is unset and printed in the usage text.

#include <string_view>

namespace velkor::proxy {

/// The vendor's cloud API: scheme https, host only, no trailing slash.
inline constexpr std::string_view DEFAULT_CLOUD_URL = "https://cloud.velkor.dev";
/// The local port when PORT is unset, for serving and for `check` alike.
inline constexpr std::string_view kDefaultPort = "8081";
/// The public model API: scheme https, host only, no trailing slash.
inline constexpr std::string_view DEFAULT_UPSTREAM_URL = "https://api.openai.com";

}  // namespace velkor::proxy
