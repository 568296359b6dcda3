/*
 * Registers the three JSON POST routes and the forwarding fallback on one router, which is handed
 * out as shared_ptr<const> and so cannot change once built. Each route pairs a reader that turns
 * the body into a record or a refusal with a lambda that passes the record to its handler.
 */
#include "src/proxy/router.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "src/proxy/chat_handler.hpp"
#include "src/proxy/check_handlers.hpp"
#include "src/proxy/forwarding.hpp"

namespace velkor::proxy {

std::shared_ptr<const server::Router> build_router(const state::HandlerState& state) {
  auto router = std::make_shared<server::Router>();
  // The lambdas capture `state` by value, so the router keeps its own copy after the caller's is
  // gone.
  router->route("POST", "/v1/chat/completions", server::BodyPolicy::Json,
                server::json_handler<boost::json::value>(
                    read_chat_body, [state](http::HttpRequest request, boost::json::value body) {
                      return handle_openai_chat(state, std::move(request.headers), std::move(body));
                    }));
  router->route("POST", "/intercept/diff", server::BodyPolicy::Json,
                server::json_handler<DiffRequest>(read_diff_request, [state](http::HttpRequest, DiffRequest body) {
                  return handle_local_diff(state, std::move(body));
                }));
  router->route("POST", "/intercept/command", server::BodyPolicy::Json,
                server::json_handler<CommandRequest>(
                    read_command_request, [state](http::HttpRequest, CommandRequest body) {
                      return handle_local_command(state, std::move(body));
                    }));
  router->fallback(fallback_proxy);
  return router;
}

}  // namespace velkor::proxy
