#include "src/proxy/router.hpp"

#include "src/proxy/check_handlers.hpp"

namespace velkor::proxy {
namespace {

// Routes whose handlers are not built yet answer 501 with an empty body.
boost::asio::awaitable<platform::HttpResponse> not_implemented(platform::HttpRequest) {
  co_return platform::HttpResponse{501, {}, {}};
}

}  // namespace

std::shared_ptr<const platform::Router> build_router(const AppState& state) {
  (void)state;
  auto router = std::make_shared<platform::Router>();
  router->route("POST", "/v1/chat/completions", platform::BodyPolicy::Json, not_implemented);
  router->route("POST", "/intercept/diff", platform::BodyPolicy::Json,
                platform::json_handler<DiffRequest>(read_diff_request, [state](platform::HttpRequest, DiffRequest body) {
                  return handle_local_diff(state, std::move(body));
                }));
  router->route("POST", "/intercept/command", platform::BodyPolicy::Json,
                platform::json_handler<CommandRequest>(
                    read_command_request, [state](platform::HttpRequest, CommandRequest body) {
                      return handle_local_command(state, std::move(body));
                    }));
  router->fallback(not_implemented);
  return router;
}

}  // namespace velkor::proxy
