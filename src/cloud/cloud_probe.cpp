#include "src/cloud/cloud_probe.hpp"

#include <utility>

#include "src/cloud/masked_url.hpp"

namespace velkor::cloud {

boost::asio::awaitable<ProbeResult> probe_cloud(CloudClient client, std::string cloud_url, std::string api_key,
                                                CloudLimits limits) {
  using enum ProbeResult::Verdict;
  auto request = cloud_request("GET", cloud_url, kRuleVersionPath, api_key, limits);
  if (!request) co_return ProbeResult{Unreachable, std::move(request.error().text)};
  request->read_body = false;
  const std::string url = request->url;
  auto answer = co_await client(std::move(*request));
  const unsigned status = answer_status(answer);
  if (!answer && status == 0) {
    co_return ProbeResult{Unreachable, mask_url_in(std::move(answer.error().text), cloud_url)};
  }
  // The key was not sent on, so the answer says nothing about it: no verdict on the key.
  if (answer) {
    if (auto elsewhere = redirect_elsewhere(url, *answer)) co_return ProbeResult{Unreachable, std::move(*elsewhere)};
  }
  co_return ProbeResult{status == 401 ? Rejected : Connected, {}};
}

}  // namespace velkor::cloud
