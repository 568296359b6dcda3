// A fast stand-in for the model API, for the chat load figures (bench/chat_load.py): answers every
// request, whatever its method and path, with 200 and a small chat-completion JSON body, after reading
// the whole request body. Prints "listening on <port>" once it accepts connections.
// Usage: chat_fake_upstream [port (0 = any free port)] [threads]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "src/platform/http_router.hpp"
#include "src/platform/http_server.hpp"

namespace net = boost::asio;
using velkor::platform::HttpRequest;
using velkor::platform::HttpResponse;

int main(int argc, char** argv) {
  const auto port = static_cast<unsigned short>(argc > 1 ? std::atoi(argv[1]) : 0);
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;

  net::io_context io(threads);
  auto acceptor = velkor::platform::open_listener(io.get_executor(), {net::ip::make_address("127.0.0.1"), port});
  if (!acceptor) {
    std::fprintf(stderr, "cannot listen: %s\n", acceptor.error().message().c_str());
    return 1;
  }
  const auto bound = acceptor->local_endpoint().port();

  auto router = std::make_shared<velkor::platform::Router>();
  router->fallback([](HttpRequest) -> net::awaitable<HttpResponse> {
    co_return HttpResponse{200,
                           {{"Content-Type", "application/json"}},
                           R"({"id":"chatcmpl-bench","object":"chat.completion","created":0,"model":"bench",)"
                           R"("choices":[{"index":0,"message":{"role":"assistant","content":"ok"},)"
                           R"("finish_reason":"stop"}]})"};
  });
  net::co_spawn(io, velkor::platform::serve(std::move(*acceptor), std::move(router)), net::detached);

  std::printf("listening on %u\n", static_cast<unsigned>(bound));
  std::fflush(stdout);
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  return 0;
}
