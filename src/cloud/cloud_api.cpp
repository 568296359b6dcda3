#include "src/cloud/cloud_api.hpp"

#include <algorithm>
#include <utility>

#include "src/cloud/masked_url.hpp"
#include "src/client/redirect_plan.hpp"

namespace velkor::cloud {

bool is_sendable_api_key(std::string_view api_key) noexcept {
  return std::none_of(api_key.begin(), api_key.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

boost::system::result<client::ClientRequest, client::ClientError> cloud_request(
    std::string_view method, std::string_view cloud_url, std::string_view path, std::string_view api_key,
    const CloudLimits& limits) {
  client::ClientRequest request;
  request.url.reserve(cloud_url.size() + path.size());
  request.url.append(cloud_url).append(path);
  if (!is_sendable_api_key(api_key)) {
    return client::ClientError{client::ClientErrorKind::Send,
                                 "request to " + masked_url(request.url) +
                                     " failed: invalid value for header `x-api-key`"};
  }
  request.method = std::string(method);
  request.headers.emplace_back("x-api-key", std::string(api_key));
  request.connect_timeout = limits.connect;
  request.timeout = limits.exchange;
  request.redirects = client::RedirectReach::SameOrigin;
  return request;
}

std::optional<std::string> redirect_elsewhere(std::string_view url, const client::ClientResponse& answer) {
  const auto origin = client::unfollowed_redirect_origin(url, answer);
  if (!origin) return std::nullopt;
  return "request to " + masked_url(url) + " was redirected to " + *origin +
         ", another origin, where the API key is not sent; set VELKOR_CLOUD_URL=" + *origin + " to use it";
}

unsigned answer_status(const client::ClientResult& answer) noexcept {
  return answer ? answer->status : answer.error().status;
}

CloudClient held_by(client::Client& client) {
  return [&client](client::ClientRequest request) { return client.send(std::move(request)); };
}

}  // namespace velkor::cloud
