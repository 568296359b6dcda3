#include "src/proxy/router.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "src/proxy/chat_handler.hpp"
#include "src/proxy/forwarding.hpp"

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
  router->route("POST", "/v1/chat/completions", platform::BodyPolicy::Json,
                platform::json_handler<boost::json::value>(
                    read_chat_body, [state](platform::HttpRequest request, boost::json::value body) {
                      return handle_openai_chat(state, std::move(request.headers), std::move(body));
                    }));
  router->route("POST", "/intercept/diff", platform::BodyPolicy::Json, not_implemented);
  router->route("POST", "/intercept/command", platform::BodyPolicy::Json, not_implemented);
  router->fallback(fallback_proxy);
  return router;
}

}  // namespace velkor::proxy
