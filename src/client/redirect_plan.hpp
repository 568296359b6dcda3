#pragma once
// The requests of one client exchange: the first as the caller asked for it, then one per redirect
// that the client follows. Pure planning over URLs and header lists; how a request is carried out is
// the client's business.

#include "src/client/http_client.hpp"

#include <boost/system/result.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velkor::client::detail {

// One request of an exchange.
struct Hop {
  std::string method;
  // Absolute http(s) URL the request goes to. When `target` is set, its path and query are the target's
  // (as the URL parser renders them); it is then used for connecting, for resolving a relative Location
  // and in error texts, while the request line carries `target`.
  std::string url;
  // Request target sent byte for byte ("/path?query"), or nullopt: the path and query of `url`.
  std::optional<std::string> target;
  http::HeaderList headers;
  // False once a redirect has turned the request into one without a body; ClientRequest::body is then
  // not sent.
  bool with_body = true;
  // Which redirects the exchange follows (ClientRequest::redirects).
  RedirectReach reach = RedirectReach::AnyOrigin;
};

// Result of planning: a value, or a human-readable reason ("invalid method", "invalid URL: ...").
template <class T>
using PlanResult = boost::system::result<T, std::string>;

// The first request of the exchange for `request`, or why it cannot be sent: a method that is not an
// HTTP token; a URL that is not an absolute http:// or https:// URL with a host; a target that does not
// start with "/" or holds a control character, space or DEL; a header name that is not a token or a
// value that is_sendable_field_value rejects.
// Example: url "http://u:8/base?x", target "/v1/m?a=1" gives url "http://u:8/v1/m?a=1".
[[nodiscard]] PlanResult<Hop> first_hop(const ClientRequest& request);

// True for the statuses whose Location the client follows: 300, 301, 302, 303, 307 and 308.
[[nodiscard]] bool is_followed_redirect(unsigned status) noexcept;

// The request that follows the answer (`status`, `location` = its Location value, empty when it had
// none) to `current`. nullopt when that answer ends the exchange: the status is not followed, the
// Location is empty, or current.reach is SameOrigin and the Location leads to another origin that is not
// the secure upgrade of current.url (http to https, same host, ports 80 and 443). An error when the
// Location is not a URL reference or resolves to a scheme other than http and https.
//   - the Location is resolved against current.url; the next request sends that URL's path and query;
//   - 301 and 302 turn POST into GET without a body; 303 turns every method but HEAD into GET without a
//     body; otherwise method and body are kept. Where the body is dropped, so are Content-Type,
//     Content-Encoding, Content-Language and Content-Location;
//   - when the next URL has another origin than current.url (scheme, host or port; default ports filled
//     in, case ignored), every header for which is_credential_header holds is dropped. It stays dropped
//     for the rest of the chain, also on a way back to the first origin. (With SameOrigin the only other
//     origin followed is the secure upgrade, and it keeps every header.)
// Example: POST http://a/x answered 302 with Location "http://b/y" gives GET http://b/y without body,
// without Authorization or X-Api-Key.
[[nodiscard]] PlanResult<std::optional<Hop>> next_hop(const Hop& current, unsigned status, std::string_view location);

// True for header names that carry the agent's credentials: Authorization, Proxy-Authorization, Cookie
// and any name ending in "key" or "token" (ASCII case-insensitive). Example: "api-key" -> true.
[[nodiscard]] bool is_credential_header(std::string_view name) noexcept;

}  // namespace velkor::client::detail

namespace velkor::client {

// Where a redirect answer that ended an exchange points, for a caller whose request followed SameOrigin
// redirects only: the origin of the answer's first Location field resolved against `url`, as
// "scheme://host" with ":port" when the port is not the scheme's default (lower case). nullopt when the
// status is not a redirect the client follows, or the Location is missing, empty, or does not resolve
// to an http or https URL with a host.
// Example: url "http://127.0.0.1:9/api/x" and an answer 308 with "Location: http://LocalHost:8/api/x"
// give "http://localhost:8"; "http://a/x" answered 301 with "Location: https://b/x" gives "https://b".
[[nodiscard]] std::optional<std::string> unfollowed_redirect_origin(std::string_view url,
                                                                    const ClientResponse& answer);

}  // namespace velkor::client
