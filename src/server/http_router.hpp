// Routing of requests to handlers: exact (method, path) routes, a fallback for every other path,
// body policies applied by the server before a handler runs, and the JSON extraction adapter.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/runtime/compute_pool.hpp"
#include "src/http/http_message.hpp"

namespace velkor::server {

namespace net = boost::asio;

// A request handler. It owns the request it receives and answers with a response. A handler may be a
// coroutine lambda with captures: the router (and so the handler object) outlives every call. A
// handler that throws is answered with 500 and an empty body; the exception is logged.
using Handler = std::function<net::awaitable<http::HttpResponse>(http::HttpRequest)>;

// How the server reads a route's body before its handler runs.
enum class BodyPolicy {
  // The whole body is read, with no size limit. A failed read still runs the handler, with
  // HttpRequest::body_complete false.
  Raw,
  // The server refuses the request itself, before the handler runs, with reject():
  //   415 when Content-Type is not JSON (is_json_content_type), checked before the body is read;
  //   413 when the body is larger than kJsonBodyLimit, found from Content-Length at the header or
  //       while a chunked / HTTP/2 body arrives;
  //   400 when the body cannot be read to its end.
  Json,
};

// The largest body a BodyPolicy::Json route accepts: 2 MiB.
inline constexpr std::size_t kJsonBodyLimit = 2'097'152;

// The outcome of looking up a request in a Router.
struct RouteMatch {
  // The handler to run, or nullptr when `rejection` is the answer.
  const Handler* handler = nullptr;
  // The body policy of the matched route (Raw for the fallback).
  BodyPolicy policy = BodyPolicy::Raw;
  // When `handler` is nullptr: 405 (with an Allow header) for a route's path with another method,
  // or 404 for an unknown path when no fallback is set.
  http::HttpResponse rejection;
};

// Maps (method, path) to handlers. Built once before serving, then shared read-only
// (std::shared_ptr<const Router>); lookups are safe from many threads at once.
class Router {
 public:
  // Adds a route. `path` is matched exactly against HttpRequest::path() and `method` exactly
  // (case-sensitive) against the method token. Each (method, path) pair may be added once.
  void route(std::string method, std::string path, BodyPolicy policy, Handler handler);

  // Sets the handler for every request whose path matches no route: any method, any path, "/"
  // included. Its body policy is Raw.
  void fallback(Handler handler);

  // Looks up a request. A path that has routes but none for `method` gives 405 and no handler,
  // even when a fallback is set. The returned pointer is valid while the router lives.
  // Example: with only POST /a routed, resolve("GET", "/a") -> 405; resolve("GET", "/b") -> fallback.
  [[nodiscard]] RouteMatch resolve(std::string_view method, std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    BodyPolicy policy;
    Handler handler;
  };
  std::vector<Route> routes_;
  Handler fallback_;
};

// Turns a body text into a typed value, or into the rejection to answer instead (400 for malformed
// JSON, 422 for the wrong shape, built with reject() and the texts of rejection.hpp).
template <class T>
using BodyReader = std::function<boost::system::result<T, http::HttpResponse>(std::string_view body)>;

// Bodies of at least this many bytes are read (parsed) on the compute pool, so that the event loop
// keeps serving other requests meanwhile; a 256 KiB body takes about a millisecond to parse.
inline constexpr std::size_t kOffLoopReadBytes = 256 * 1024;

namespace detail {
template <class T>
net::awaitable<http::HttpResponse> run_json_handler(
    const BodyReader<T>& reader, const std::function<net::awaitable<http::HttpResponse>(http::HttpRequest, T)>& handler,
    http::HttpRequest request) {
  // In an optional, since the pool hands over a default-constructible result.
  std::optional<boost::system::result<T, http::HttpResponse>> value = co_await runtime::run_on_compute_pool_if(
      request.body.size() >= kOffLoopReadBytes,
      [&reader, &body = request.body] { return std::optional<boost::system::result<T, http::HttpResponse>>(reader(body)); });
  if (!*value) co_return std::move(value->error());
  co_return co_await handler(std::move(request), std::move(**value));
}
}  // namespace detail

// A Handler that reads the request body with `reader` and runs `handler` with the request and the
// value; when the reader refuses, its rejection is the answer and `handler` does not run. A body of
// kOffLoopReadBytes or more is read on the compute pool (`reader` must then be safe to call from
// another thread), the rest in place. Register it with BodyPolicy::Json so that content type, size
// and completeness are checked first.
template <class T>
[[nodiscard]] Handler json_handler(BodyReader<T> reader,
                                   std::function<net::awaitable<http::HttpResponse>(http::HttpRequest, T)> handler) {
  return [reader = std::move(reader), handler = std::move(handler)](http::HttpRequest request) {
    return detail::run_json_handler<T>(reader, handler, std::move(request));
  };
}

}  // namespace velkor::server
