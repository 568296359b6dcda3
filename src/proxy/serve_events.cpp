/*
 * Formats the three start-up log events under the program's target. Both cloud events pass the URL
 * through cloud::masked_url instead of logging it as given.
 */
#include "src/proxy/serve_events.hpp"

#include <string>

#include "src/cloud/masked_url.hpp"
#include "src/log/logging.hpp"

namespace velkor::proxy {

using log::log_event;
namespace level = spdlog::level;

void log_proxy_starting(std::uint16_t port, std::string_view listen_address_text) {
  const std::string base = "http://" + std::string(listen_address_text);
  log_event(level::info, log::kProgramTarget, "VELKOR local proxy starting",
            {{"port", std::to_string(port)},
             {"openai_proxy", base + "/v1"},
             {"ide_intercept", base + "/intercept"}});
}

void log_cloud_connected(std::string_view cloud_url) {
  log_event(level::info, log::kProgramTarget, "connected to VELKOR", {{"cloud", cloud::masked_url(cloud_url)}});
}

void log_cloud_unreachable(std::string_view error_text, std::string_view cloud_url) {
  log_event(level::warn, log::kProgramTarget,
            "cannot reach VELKOR yet (" + std::string(error_text) +
                "); local rules still apply, retrying in background",
            {{"cloud", cloud::masked_url(cloud_url)}});
}

}  // namespace velkor::proxy
