/*
 * Plans the requests of one exchange as plain values: first_hop checks the caller's request and
 * builds the first Hop, and next_hop turns a Hop plus a redirect answer into the following Hop or
 * ends the chain. Both parse through ParsedUrl and judge URLs with url_problem and origin_of.
 * next_hop compares the origin before and after resolving the Location to decide whether to follow
 * it and which headers to drop. Errors come back as text through Refusal rather than as
 * exceptions, and unfollowed_redirect_origin repeats the same resolution to report where an
 * unfollowed redirect pointed.
 */
#include "src/client/redirect_plan.hpp"

#include "src/text/ascii_case.hpp"
#include "src/http/http_response_head.hpp"
#include "src/client/parsed_url.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace velkor::client::detail {
namespace {

// Converts to the error of any PlanResult.
struct Refusal {
  // Reason text that becomes the error of the result.
  std::string why;
  template <class T>
  operator PlanResult<T>() && {  // NOLINT: implicit on purpose, for `return Refusal{...}`
    return PlanResult<T>(boost::system::in_place_error, std::move(why));
  }
};

bool is_http_scheme(std::string_view scheme) {
  return text::iequals_ascii(scheme, "http") || text::iequals_ascii(scheme, "https");
}

// Empty when `url` is an absolute http(s) URL with a host; otherwise why not.
std::string url_problem(const ParsedUrl& url) {
  // Callers parse with CURLU_NON_SUPPORT_SCHEME, so a URL with another scheme reaches this check
  // and its scheme is named in the error.
  const auto scheme = url.get(CURLUPART_SCHEME);
  if (!scheme) return "invalid URL: no scheme";
  if (!is_http_scheme(*scheme)) return "unsupported URL scheme `" + *scheme + "`";
  const auto host = url.get(CURLUPART_HOST);
  // An empty host counts as no host.
  if (!host || host->empty()) return "invalid URL: no host";
  return {};
}

// A request target the client sends as it stands: origin form, no control character, space or DEL.
bool is_sendable_target(std::string_view target) {
  // Bytes up to 0x20 cover every C0 control character and space, and 0x7F is DEL; bytes above 0x7F
  // are allowed.
  return target.starts_with('/') && std::none_of(target.begin(), target.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte <= 0x20 || byte == 0x7F;
         });
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), text::ascii_lower);
  return text;
}

// Scheme, host and port (default port filled in), lower-cased; empty parts when the URL has none.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;

  friend bool operator==(const Origin&, const Origin&) = default;
};

Origin origin_of(const ParsedUrl& url) {
  return Origin{lower(url.get(CURLUPART_SCHEME).value_or("")), lower(url.get(CURLUPART_HOST).value_or("")),
                url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("")};
}

// The same server reached over TLS instead: http to https on one host, both on their default ports.
bool is_secure_upgrade(const Origin& from, const Origin& to) {
  return from.scheme == "http" && from.port == "80" && to.scheme == "https" && to.port == "443" &&
         from.host == to.host;
}

// Fields that describe a request body; they go when the body goes.
constexpr std::array<std::string_view, 4> kBodyHeaders = {"content-type", "content-encoding", "content-language",
                                                          "content-location"};

bool is_body_header(std::string_view name) {
  return std::any_of(kBodyHeaders.begin(), kBodyHeaders.end(), [&](auto h) { return text::iequals_ascii(name, h); });
}

template <class Pred>
void drop_headers(http::HeaderList& headers, Pred pred) {
  // Removes every field whose name matches and keeps the rest in their order.
  std::erase_if(headers, [&](const auto& field) { return pred(field.first); });
}

}  // namespace

PlanResult<Hop> first_hop(const ClientRequest& request) {
  if (!http::detail::is_http_token(request.method)) return Refusal{"invalid method"};
  auto url = ParsedUrl::create(request.url, CURLU_NON_SUPPORT_SCHEME);
  if (!url) return Refusal{"invalid URL: " + url.error()};
  if (std::string problem = url_problem(*url); !problem.empty()) return Refusal{problem};
  // Every header is checked before anything is built, so a single bad name or value refuses the
  // whole request.
  for (const auto& [name, value] : request.headers) {
    if (!http::detail::is_http_token(name)) return Refusal{"invalid header name `" + name + "`"};
    if (!http::detail::is_sendable_field_value(value)) return Refusal{"invalid value for header `" + name + "`"};
  }

  // Starts from the caller's URL, with no target yet, a body, and the caller's redirect reach.
  Hop hop{request.method, request.url, std::nullopt, request.headers, true, request.redirects};
  if (request.target) {
    const std::string& target = *request.target;
    if (!is_sendable_target(target)) return Refusal{"invalid request target"};
    // The text after the first '?' is the query; with no '?', substr(0, npos) keeps the whole
    // target as the path and the query is removed. Example: "/v1/m?a=1" gives path "/v1/m" and
    // query "a=1".
    const auto query_start = target.find('?');
    std::optional<std::string> query;
    if (query_start != std::string::npos) query = target.substr(query_start + 1);
    // The fragment is removed as well, since a request target carries none.
    if (!url->set(CURLUPART_PATH, target.substr(0, query_start)) || !url->set(CURLUPART_QUERY, query) ||
        !url->set(CURLUPART_FRAGMENT, std::nullopt)) {
      return Refusal{"invalid request target"};
    }
    // hop.url is the URL as libcurl renders it, while the request line sends `target` byte for
    // byte.
    auto combined = url->get(CURLUPART_URL);
    if (!combined) return Refusal{"invalid request target"};
    hop.url = std::move(*combined);
    hop.target = target;
  }
  return hop;
}

bool is_followed_redirect(unsigned status) noexcept {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

PlanResult<std::optional<Hop>> next_hop(const Hop& current, unsigned status, std::string_view location) {
  // An unfollowed status or an empty Location ends the chain normally, without an error.
  if (!is_followed_redirect(status) || location.empty()) return std::optional<Hop>();
  auto url = ParsedUrl::create(current.url, CURLU_NON_SUPPORT_SCHEME);
  if (!url) return Refusal{"invalid URL: " + url.error()};
  // Taken before resolve rewrites the URL in place.
  const Origin from_origin = origin_of(*url);
  if (auto resolved = url->resolve(location); !resolved) return Refusal{"invalid redirect location: " + resolved.error()};
  if (std::string problem = url_problem(*url); !problem.empty()) return Refusal{"redirect to " + problem};
  auto next_url = url->get(CURLUPART_URL);
  if (!next_url) return Refusal{"invalid redirect location"};

  const Origin to_origin = origin_of(*url);
  const bool same_origin = to_origin == from_origin;
  // Under SameOrigin a Location to another origin ends the exchange, unless it is the
  // http-to-https upgrade of the same host.
  if (current.reach == RedirectReach::SameOrigin && !same_origin && !is_secure_upgrade(from_origin, to_origin)) {
    return std::optional<Hop>();  // not followed: the redirect answer ends the exchange
  }

  // The target is reset, so the next request sends the resolved URL's path and query.
  Hop next{current.method, std::move(*next_url), std::nullopt, current.headers, current.with_body, current.reach};
  // Example: POST answered 302 becomes GET, PUT answered 302 stays PUT, DELETE answered 303
  // becomes GET, and HEAD answered 303 stays HEAD.
  const bool to_get = ((status == 301 || status == 302) && current.method == "POST") ||
                      (status == 303 && current.method != "HEAD");
  if (to_get) {
    next.method = "GET";
    next.with_body = false;
    drop_headers(next.headers, is_body_header);
  }
  // Only AnyOrigin strips credentials. Once they are erased from next.headers, later hops copy the
  // reduced list and cannot get them back.
  if (!same_origin && current.reach == RedirectReach::AnyOrigin) drop_headers(next.headers, is_credential_header);
  return std::optional<Hop>(std::move(next));
}

bool is_credential_header(std::string_view name) noexcept {
  // Matches by suffix, so names such as "X-Api-Key" and "x-auth-token" count.
  return text::iequals_ascii(name, "authorization") || text::iequals_ascii(name, "proxy-authorization") ||
         text::iequals_ascii(name, "cookie") || text::iends_with_ascii(name, "key") || text::iends_with_ascii(name, "token");
}

}  // namespace velkor::client::detail

namespace velkor::client {

std::optional<std::string> unfollowed_redirect_origin(std::string_view url, const ClientResponse& answer) {
  // Only statuses that next_hop would follow are reported.
  if (!detail::is_followed_redirect(answer.status)) return std::nullopt;
  // The first Location field, found by case-insensitive name, is used; any later ones are ignored.
  const auto field = std::find_if(answer.headers.begin(), answer.headers.end(),
                                  [](const auto& f) { return text::iequals_ascii(f.first, "location"); });
  if (field == answer.headers.end()) return std::nullopt;
  // Surrounding optional whitespace is trimmed, so a value of only whitespace counts as missing.
  const std::string_view location = http::trim_ows(field->second);
  if (location.empty()) return std::nullopt;
  auto parsed = detail::ParsedUrl::create(url, CURLU_NON_SUPPORT_SCHEME);
  // Any failure to parse, resolve or validate gives nullopt rather than an error.
  if (!parsed || !parsed->resolve(location) || !detail::url_problem(*parsed).empty()) return std::nullopt;
  const detail::Origin origin = detail::origin_of(*parsed);
  std::string shown = origin.scheme + "://" + origin.host;
  const bool default_port = (origin.scheme == "http" && origin.port == "80") ||
                            (origin.scheme == "https" && origin.port == "443");
  if (!default_port) shown += ":" + origin.port;
  return shown;
}

}  // namespace velkor::client
