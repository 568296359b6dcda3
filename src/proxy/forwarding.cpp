/*
 * Turns a request that no route serves into a client request for the model API, and turns the
 * client's outcome back into a local answer. fallback_proxy drives the path: it rebuilds path and
 * query, gets the address from upstream_base_url and set_upstream_address, copies the headers with
 * copy_forward_headers, then sends and hands the outcome to relay_upstream_answer. Each call
 * builds its own request, and nothing is kept between calls.
 */
#include "src/proxy/forwarding.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "src/text/ascii_case.hpp"
#include "src/platform/environment.hpp"
#include "src/proxy/defaults.hpp"

namespace velkor::proxy {
namespace {

// The client sets these itself from the upstream URL and the body it sends.
constexpr std::array<std::string_view, 3> kExcludedHeaders = {"host", "content-length", "transfer-encoding"};

// A linear scan over the three names, each compared without regard to ASCII case.
bool is_excluded(std::string_view name) {
  for (const auto excluded : kExcludedHeaders) {
    if (text::iequals_ascii(name, excluded)) return true;
  }
  return false;
}

}  // namespace

std::string upstream_base_url() {
  if (auto value = platform::read_env("OPENAI_UPSTREAM")) return std::move(*value);
  return std::string(DEFAULT_UPSTREAM_URL);
}

void set_upstream_address(client::ClientRequest& upstream, std::string_view base, std::string_view path_and_query) {
  std::size_t authority_end = base.size();
  std::string_view base_path;
  // Without "://" the whole base counts as the authority, and no base path is taken.
  if (const auto scheme_end = base.find("://"); scheme_end != std::string_view::npos) {
    authority_end = std::min(base.find_first_of("/?#", scheme_end + 3), base.size());
    base_path = base.substr(authority_end);
    base_path = base_path.substr(0, base_path.find_first_of("?#"));
  }
  upstream.url = base.substr(0, authority_end);
  std::string target(base_path);
  target += path_and_query;
  upstream.target = std::move(target);
}

void copy_forward_headers(const http::HeaderList& incoming, client::ClientRequest& upstream) {
  for (const auto& [name, value] : incoming) {
    if (!is_excluded(name)) upstream.headers.emplace_back(name, value);
  }
}

http::HttpResponse relay_upstream_answer(client::ClientResult answer) {
  if (!answer) {
    switch (answer.error().kind) {
      case client::ClientErrorKind::Send:
        return http::HttpResponse{502, {}, {}};
      case client::ClientErrorKind::Body:
        return http::HttpResponse{500, {}, {}};
    }
    // Reached for any error kind other than Send and Body, which also gets 502.
    return http::HttpResponse{502, {}, {}};
  }
  client::ClientResponse& upstream = *answer;
  return http::HttpResponse{upstream.status, std::move(upstream.headers), std::move(upstream.body)};
}

net::awaitable<http::HttpResponse> fallback_proxy(http::HttpRequest request) {
  const std::string_view path = request.path();
  // Only origin-form targets are forwarded: any other form could name a host of its own.
  if (!path.starts_with('/')) co_return http::HttpResponse{400, {}, {}};
  std::string path_and_query(path);
  if (const auto query = request.query()) {
    path_and_query += '?';
    path_and_query += *query;
  }
  client::ClientRequest upstream;
  // The environment is read again here on every request, so a changed OPENAI_UPSTREAM applies to
  // the next forward.
  set_upstream_address(upstream, upstream_base_url(), path_and_query);
  upstream.method = std::move(request.method);
  copy_forward_headers(request.headers, upstream);
  // A body cut short is never passed on as if it were whole.
  if (!request.body_complete) co_return http::HttpResponse{500, {}, {}};
  upstream.body = std::move(request.body);
  co_return relay_upstream_answer(co_await client::send(std::move(upstream)));
}

}  // namespace velkor::proxy
