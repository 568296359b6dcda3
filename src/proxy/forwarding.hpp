#pragma once
// Forwarding to the model API: every request that no route serves is passed on unchanged (apart from
// three headers), and the chat route forwards the requests it lets through. Each forwarded request gets
// its own HTTP client; nothing is kept between requests.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/client/http_client.hpp"
#include "src/http/http_message.hpp"

namespace velkor::proxy {

namespace net = boost::asio;

/// The base URL of the model API: the value of OPENAI_UPSTREAM at the moment of the call, unchanged (not
/// trimmed, a trailing "/" kept, not validated), or DEFAULT_UPSTREAM_URL when the variable is unset or not
/// valid UTF-8. Read anew on every call. Example: OPENAI_UPSTREAM="http://127.0.0.1:9000/" gives
/// "http://127.0.0.1:9000/"; OPENAI_UPSTREAM="" gives "" (every forward then fails with 502).
[[nodiscard]] std::string upstream_base_url();

/// Points `upstream` at `base` followed by `path_and_query`: `upstream.url` becomes `base` up to the end of
/// its authority (scheme, userinfo, host, port) and `upstream.target` the rest of `base` (its path; a
/// query or fragment of `base` is dropped) followed by `path_and_query`. The client sends that target
/// byte for byte, so no byte of `path_and_query` can change where the request goes, and nothing is
/// decoded, re-encoded or normalised: a base ending in "/" gives "//". A base without "://" stays
/// whole in the URL, which the client then refuses (a Send error).
/// Example: ("http://u:9/api/", "/v1/models?limit=2") gives url "http://u:9" and target
/// "/api//v1/models?limit=2".
void set_upstream_address(client::ClientRequest& upstream, std::string_view base, std::string_view path_and_query);

/// Appends to `upstream.headers`, in their order, every entry of `incoming` except Host, Content-Length and
/// Transfer-Encoding (names compared ASCII case-insensitively). Names and values are copied unchanged;
/// repeated headers stay repeated, nothing is merged or replaced.
/// Example: [Host: a, X-A: 1, x-a: 2, content-length: 3] appends [X-A: 1, x-a: 2].
void copy_forward_headers(const http::HeaderList& incoming, client::ClientRequest& upstream);

/// The local answer for the outcome of an upstream request:
///   - an answer (any status, 4xx and 5xx included): that status, every header in order with every value
///     (framing headers too; the server replaces those with its own), and the body bytes unchanged
///     (never decompressed);
///   - a Send error (invalid URL, resolution, connection refused or reset, TLS, more than 10 redirects):
///     502 with no header and an empty body;
///   - a Body error (the answer head arrived but not the whole body): 500 with no header and an empty
///     body.
/// The error itself is neither logged nor shown.
[[nodiscard]] http::HttpResponse relay_upstream_answer(client::ClientResult answer);

/// The router's fallback: forwards `request` to upstream_base_url() + its path (+ "?" + query when the
/// target has a query part), addressed with set_upstream_address, with the same method token, the
/// headers of copy_forward_headers and the body bytes unchanged, and relays the answer with
/// relay_upstream_answer. A path that does not start with "/" is answered 400 with an empty body, and a
/// body that was not read to its end (`body_complete` false) 500 with an empty body; nothing is sent
/// then. No time limit; reads no shared state, logs nothing. Never throws except std::bad_alloc.
/// Example: GET /v1/models?limit=2 with base "http://u" is sent as GET http://u/v1/models?limit=2.
[[nodiscard]] net::awaitable<http::HttpResponse> fallback_proxy(http::HttpRequest request);

}  // namespace velkor::proxy
