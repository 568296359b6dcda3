// A fast stand-in for the model API, for the chat load figures (bench/chat_load.py): answers every
// request, whatever its method and path, with 200 and a small chat-completion JSON body, after reading
// the whole request body. Prints "listening on <port>" once it accepts connections.
// Usage: chat_fake_upstream [port (0 = any free port)] [threads]

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "fake_server.hpp"
#include "src/server/http_router.hpp"

namespace net = boost::asio;
using velkor::http::HttpRequest;
using velkor::http::HttpResponse;

int main(int argc, char** argv) {
  const auto port = static_cast<unsigned short>(argc > 1 ? std::atoi(argv[1]) : 0);
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;

  auto router = std::make_shared<velkor::server::Router>();
  router->fallback([](HttpRequest) -> net::awaitable<HttpResponse> {
    co_return HttpResponse{200,
                           {{"Content-Type", "application/json"}},
                           R"({"id":"chatcmpl-bench","object":"chat.completion","created":0,"model":"bench",)"
                           R"("choices":[{"index":0,"message":{"role":"assistant","content":"ok"},)"
                           R"("finish_reason":"stop"}]})"};
  });
  return velkor::bench::serve_fake(port, threads, std::move(router));
}
