#pragma once
// What the two cloud tasks share: the cloud API's paths, the authenticated request and the client seam.

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/platform/http_client.hpp"

namespace velkor::cloud {

inline constexpr std::string_view kRuleVersionPath = "/api/v1/proxy/rules/version";
inline constexpr std::string_view kRulesPath = "/api/v1/proxy/rules";
inline constexpr std::string_view kAuditPath = "/api/v1/proxy/audit";

/// Sends one request and gives the final answer or the failure. In the program this is the send of a
/// platform::Client that the task holds (held_by); tests put a fake in its place.
using CloudClient =
    std::function<boost::asio::awaitable<platform::ClientResult>(platform::ClientRequest)>;

/// A CloudClient sending through `client` (connections kept between requests, default settings, no
/// time limit). `client` must outlive every use of the result.
[[nodiscard]] CloudClient held_by(platform::Client& client);

/// A request to `cloud_url` + `path` (plain concatenation) whose only added header is `x-api-key` with
/// `api_key` unchanged. A key that cannot travel as a header value makes the send fail.
[[nodiscard]] platform::ClientRequest cloud_request(std::string_view method, std::string_view cloud_url,
                                                    std::string_view path, std::string_view api_key);

/// Why a fetch from the cloud failed. `text` is what the task logs as `err`: the client's text for a
/// request that could not be sent or read, or kUndecodableBody for an answer that is not the expected
/// JSON, in which case `cause` holds the reader's detail (not logged).
struct FetchError {
  std::string text;
  std::string cause;
};

/// The failure text of an answer whose body is not the expected JSON.
inline constexpr std::string_view kUndecodableBody = "error decoding response body";

}  // namespace velkor::cloud
