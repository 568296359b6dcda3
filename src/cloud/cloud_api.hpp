#pragma once
// What the cloud requests share: the cloud API's paths, time limits, the authenticated request and the
// client seam.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include "src/client/http_client.hpp"

namespace velkor::cloud {

inline constexpr std::string_view kRuleVersionPath = "/api/v1/proxy/rules/version";
inline constexpr std::string_view kRulesPath = "/api/v1/proxy/rules";
inline constexpr std::string_view kAuditPath = "/api/v1/proxy/audit";

/// Time limits of one cloud request. Reaching either fails the request as if it could not be sent.
struct CloudLimits {
  std::chrono::milliseconds connect;   ///< connecting (TCP and TLS)
  std::chrono::milliseconds exchange;  ///< the whole exchange, connecting included
};

/// Limits of the background requests (version check, rule list, audit upload): a half-open connection
/// (a laptop changing network) fails one request instead of holding its task for good.
inline constexpr CloudLimits kCloudLimits{std::chrono::seconds(10), std::chrono::seconds(30)};
/// Limits of the start-up probe: 10 s for the whole exchange.
inline constexpr CloudLimits kProbeLimits{std::chrono::seconds(10), std::chrono::seconds(10)};

/// Sends one request and gives the final answer or the failure. In the program this is the send of a
/// client::Client that the task holds (held_by); tests put a fake in its place.
using CloudClient =
    std::function<boost::asio::awaitable<client::ClientResult>(client::ClientRequest)>;

/// A CloudClient sending through `client` (connections kept between requests, default settings; the
/// limits are the request's). `client` must outlive every use of the result.
[[nodiscard]] CloudClient held_by(client::Client& client);

/// True when `api_key` can travel as a header value: it holds no C0 control character (U+0000 to
/// U+001F, tab included) and no DEL.
[[nodiscard]] bool is_sendable_api_key(std::string_view api_key) noexcept;

/// A request to `cloud_url` + `path` (plain concatenation) with `limits`, whose only added header is
/// `x-api-key` with `api_key` unchanged. It follows redirects within the cloud's origin only (and from
/// http to https on the same host): the key never goes anywhere else, and a redirect to another origin
/// comes back as the answer (see redirect_elsewhere).
/// Error (Send, nothing is sent): `api_key` is not sendable (is_sendable_api_key); the text names the URL
/// with its password masked, e.g. "request to http://cloud.test/api/v1/proxy/rules failed: invalid value
/// for header `x-api-key`".
[[nodiscard]] boost::system::result<client::ClientRequest, client::ClientError> cloud_request(
    std::string_view method, std::string_view cloud_url, std::string_view path, std::string_view api_key,
    const CloudLimits& limits);

/// When `answer` is a redirect to another origin, which a cloud request does not follow: the failure
/// text, naming the URL asked for (`url`, password masked) and the origin it was sent on to, with the
/// setting that would use that origin. nullopt for any other answer.
/// Example: "request to http://127.0.0.1:9/api/v1/proxy/rules was redirected to http://localhost:8, another
/// origin, where the API key is not sent; set VELKOR_CLOUD_URL=http://localhost:8 to use it".
[[nodiscard]] std::optional<std::string> redirect_elsewhere(std::string_view url,
                                                            const client::ClientResponse& answer);

/// The status of the final answer's head, also when its body then failed; 0 when no head arrived.
[[nodiscard]] unsigned answer_status(const client::ClientResult& answer) noexcept;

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
