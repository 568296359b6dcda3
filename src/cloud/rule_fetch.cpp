#include "src/cloud/rule_fetch.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "src/cloud/masked_url.hpp"
#include "src/cloud/rule_reader.hpp"
#include "src/json/json.hpp"

namespace velkor::cloud {
namespace {

using VersionResult = boost::system::result<std::string, FetchError>;

FetchError undecodable(std::string cause) { return FetchError{std::string(kUndecodableBody), std::move(cause)}; }

// Sends `request` (or gives the error that building it met) and gives the whole answer, or the failure as
// the task logs it. Owns all it uses.
boost::asio::awaitable<boost::system::result<client::ClientResponse, FetchError>> get(
    CloudClient client, boost::system::result<client::ClientRequest, client::ClientError> request,
    std::string cloud_url) {
  if (!request) co_return FetchError{std::move(request.error().text), {}};
  const std::string url = request->url;
  auto answer = co_await client(std::move(*request));
  if (!answer) co_return FetchError{mask_url_in(std::move(answer.error().text), cloud_url), {}};
  if (auto elsewhere = redirect_elsewhere(url, *answer)) co_return FetchError{std::move(*elsewhere), {}};
  co_return std::move(*answer);
}

}  // namespace

boost::asio::awaitable<VersionResult> fetch_rule_version(
    CloudClient client, std::string cloud_url, std::string api_key, CloudLimits limits) {
  const auto answer =
      co_await get(client, cloud_request("GET", cloud_url, kRuleVersionPath, api_key, limits), cloud_url);
  if (!answer) co_return answer.error();
  const auto body = json::parse_json(answer->body);
  if (!body) co_return undecodable(body.error());
  std::string version;
  if (const auto* object = body->if_object()) {
    if (const auto* value = object->if_contains("version"); value != nullptr && value->is_string()) {
      version = std::string(value->get_string());
    }
  }
  // in_place: a FetchError could also be built from a string
  co_return VersionResult(boost::system::in_place_value, std::move(version));
}

boost::asio::awaitable<boost::system::result<std::vector<model::InterceptorRule>, FetchError>> fetch_rules(
    CloudClient client, std::string cloud_url, std::string api_key, CloudLimits limits) {
  const auto answer = co_await get(client, cloud_request("GET", cloud_url, kRulesPath, api_key, limits), cloud_url);
  if (!answer) co_return answer.error();
  auto rules = read_rule_list(answer->body);
  if (!rules) co_return undecodable(std::move(rules.error()));
  co_return std::move(*rules);
}

}  // namespace velkor::cloud
