#include "src/cloud/cloud_api.hpp"

#include <utility>

namespace velkor::cloud {

platform::ClientRequest cloud_request(std::string_view method, std::string_view cloud_url,
                                      std::string_view path, std::string_view api_key) {
  platform::ClientRequest request;
  request.method = std::string(method);
  request.url.reserve(cloud_url.size() + path.size());
  request.url.append(cloud_url).append(path);
  request.headers.emplace_back("x-api-key", std::string(api_key));
  return request;
}

CloudClient held_by(platform::Client& client) {
  return [&client](platform::ClientRequest request) { return client.send(std::move(request)); };
}

}  // namespace velkor::cloud
