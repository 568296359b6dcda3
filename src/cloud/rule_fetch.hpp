#pragma once
// The two rule requests to the cloud API: the rule-set version and the full rule list.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include "src/cloud/cloud_api.hpp"
#include "src/model/db.hpp"

namespace velkor::cloud {

/// GET `cloud_url` + "/api/v1/proxy/rules/version" with `x-api-key`, within `limits`. The status is
/// never examined.
/// Gives the string under "version" when the body is a JSON object holding a string there, and the
/// empty text for any other JSON body ({}, {"version":5}, [], null, an error object with status 500).
/// Errors: the client's failure text with any password in `cloud_url` masked (also for a key that cannot
/// be sent, see cloud_request, or a limit reached); the redirect_elsewhere text for a redirect to another
/// origin; kUndecodableBody (with the parser's detail as cause)
/// when the body is not JSON (trailing text and nesting deeper than 128 levels included).
[[nodiscard]] boost::asio::awaitable<boost::system::result<std::string, FetchError>> fetch_rule_version(
    CloudClient client, std::string cloud_url, std::string api_key, CloudLimits limits = kCloudLimits);

/// GET `cloud_url` + "/api/v1/proxy/rules" with `x-api-key`, within `limits`. The status is never
/// examined. Gives the rules in the order of the answer's array (see read_rule_list).
/// Errors: the client's failure, as for fetch_rule_version; kUndecodableBody (with the reader's detail as
/// cause) when the body is not a readable rule list, also when a single record is unreadable.
[[nodiscard]] boost::asio::awaitable<boost::system::result<std::vector<model::InterceptorRule>, FetchError>>
fetch_rules(CloudClient client, std::string cloud_url, std::string api_key, CloudLimits limits = kCloudLimits);

}  // namespace velkor::cloud
