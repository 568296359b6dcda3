#include "src/proxy/forwarding.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "src/platform/environment.hpp"
#include "src/proxy/defaults.hpp"

namespace velkor::proxy {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The client sets these itself from the upstream URL and the body it sends.
constexpr std::array<std::string_view, 3> kExcludedHeaders = {"host", "content-length", "transfer-encoding"};

bool is_excluded(std::string_view name) {
  for (const auto excluded : kExcludedHeaders) {
    if (equals_ignoring_ascii_case(name, excluded)) return true;
  }
  return false;
}

}  // namespace

std::string upstream_base_url() {
  if (auto value = platform::read_env("OPENAI_UPSTREAM")) return std::move(*value);
  return std::string(DEFAULT_UPSTREAM_URL);
}

void copy_forward_headers(const platform::HeaderList& incoming, platform::ClientRequest& upstream) {
  for (const auto& [name, value] : incoming) {
    if (!is_excluded(name)) upstream.headers.emplace_back(name, value);
  }
}

platform::HttpResponse relay_upstream_answer(platform::ClientResult answer) {
  if (!answer) {
    switch (answer.error().kind) {
      case platform::ClientErrorKind::Send:
        return platform::HttpResponse{502, {}, {}};
      case platform::ClientErrorKind::Body:
        return platform::HttpResponse{500, {}, {}};
    }
    return platform::HttpResponse{502, {}, {}};
  }
  platform::ClientResponse& upstream = *answer;
  return platform::HttpResponse{upstream.status, std::move(upstream.headers), std::move(upstream.body)};
}

net::awaitable<platform::HttpResponse> fallback_proxy(platform::HttpRequest request) {
  platform::ClientRequest upstream;
  upstream.url = upstream_base_url();
  upstream.url += request.path();
  if (const auto query = request.query()) {
    upstream.url += '?';
    upstream.url += *query;
  }
  upstream.method = std::move(request.method);
  copy_forward_headers(request.headers, upstream);
  // A body cut short is never passed on as if it were whole.
  if (!request.body_complete) co_return platform::HttpResponse{500, {}, {}};
  upstream.body = std::move(request.body);
  co_return relay_upstream_answer(co_await platform::send(std::move(upstream)));
}

}  // namespace velkor::proxy
