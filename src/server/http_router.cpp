/*
 * Keeps routes in insertion order and resolves by a linear scan: an exact path and method match
 * returns a pointer to that route's stored handler, a path routed only under other methods yields
 * 405, and any other path goes to the fallback or gets 404. The returned pointers point into
 * routes_, so route() must not run once lookups have begun.
 */
#include "src/server/http_router.hpp"

#include <cassert>

#include "src/http/rejection.hpp"

namespace velkor::server {

void Router::route(std::string method, std::string path, BodyPolicy policy, Handler handler) {
  assert(handler);
  for ([[maybe_unused]] const Route& existing : routes_) {
    assert(existing.method != method || existing.path != path);
  }
  routes_.push_back(Route{std::move(method), std::move(path), policy, std::move(handler)});
}

void Router::fallback(Handler handler) {
  assert(handler);
  fallback_ = std::move(handler);
}

RouteMatch Router::resolve(std::string_view method, std::string_view path) const {
  std::string allowed;
  for (const Route& route : routes_) {
    if (route.path != path) continue;
    if (route.method == method) return RouteMatch{&route.handler, route.policy, {}};
    // The Allow value lists the path's methods in registration order, e.g. "GET, POST".
    if (!allowed.empty()) allowed += ", ";
    allowed += route.method;
  }
  if (!allowed.empty()) {
    http::HttpResponse refusal = http::reject(405, http::rejection::kMethodNotAllowed);
    refusal.headers.emplace_back("Allow", std::move(allowed));
    return RouteMatch{nullptr, BodyPolicy::Raw, std::move(refusal)};
  }
  if (fallback_) return RouteMatch{&fallback_, BodyPolicy::Raw, {}};
  return RouteMatch{nullptr, BodyPolicy::Raw, http::reject(404, http::rejection::kNotFound)};
}

}  // namespace velkor::server
