#pragma once
// The start-up probe: one try of the API key against the cloud API.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "src/cloud/cloud_api.hpp"

namespace velkor::cloud {

/// What the probe learned.
struct ProbeResult {
  enum class Verdict {
    Connected,    ///< an answer with any status but 401
    Rejected,     ///< an answer with status 401: the key was refused
    Unreachable,  ///< no answer head, or a redirect to another origin (redirect_elsewhere): `error` holds
                  ///< the failure's text, any password in the URL masked
  };
  Verdict verdict = Verdict::Unreachable;
  std::string error;
};

/// GET `cloud_url` + "/api/v1/proxy/rules/version" with `x-api-key`, within `limits` (the start-up
/// probe's 10 s by default). Judged by the status of the answer's head alone: the body is never read,
/// so a 401 whose body stalls or breaks off is still Rejected. A key that cannot be sent
/// (is_sendable_api_key) is never sent and gives Unreachable, like any request that cannot be built, and
/// so does a redirect to another origin, where the key is not sent.
/// Logs nothing.
[[nodiscard]] boost::asio::awaitable<ProbeResult> probe_cloud(CloudClient client, std::string cloud_url,
                                                             std::string api_key, CloudLimits limits = kProbeLimits);

}  // namespace velkor::cloud
