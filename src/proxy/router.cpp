#include "src/proxy/router.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "src/proxy/chat_handler.hpp"
#include "src/proxy/check_handlers.hpp"
#include "src/proxy/forwarding.hpp"

namespace velkor::proxy {

std::shared_ptr<const platform::Router> build_router(const HandlerState& state) {
  auto router = std::make_shared<platform::Router>();
  router->route("POST", "/v1/chat/completions", platform::BodyPolicy::Json,
                platform::json_handler<boost::json::value>(
                    read_chat_body, [state](platform::HttpRequest request, boost::json::value body) {
                      return handle_openai_chat(state, std::move(request.headers), std::move(body));
                    }));
  router->route("POST", "/intercept/diff", platform::BodyPolicy::Json,
                platform::json_handler<DiffRequest>(read_diff_request, [state](platform::HttpRequest, DiffRequest body) {
                  return handle_local_diff(state, std::move(body));
                }));
  router->route("POST", "/intercept/command", platform::BodyPolicy::Json,
                platform::json_handler<CommandRequest>(
                    read_command_request, [state](platform::HttpRequest, CommandRequest body) {
                      return handle_local_command(state, std::move(body));
                    }));
  router->fallback(fallback_proxy);
  return router;
}

}  // namespace velkor::proxy
