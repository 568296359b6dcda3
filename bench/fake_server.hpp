// The serving loop shared by the bench fake servers (chat_fake_upstream, cloud_fake_cloud).
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>

#include "src/runtime/event_loops.hpp"
#include "src/server/http_router.hpp"
#include "src/server/http_server.hpp"

namespace velkor::bench {

// Serves `router` over HTTP on 127.0.0.1:`port` (0 = any free port) with `threads` threads (at least
// one), each running an event loop of its own (as the proxy does: a connection stays on one loop, no
// strand, no lock shared between threads), until the process is killed. Prints "listening on <port>"
// to stdout once it accepts connections, which the load scripts wait for. Returns 1 after printing
// "cannot listen: <error>" to stderr when the port cannot be opened, else 0 when serving ends.
inline int serve_fake(unsigned short port, int threads, std::shared_ptr<const velkor::server::Router> router) {
  namespace net = boost::asio;
  velkor::runtime::EventLoops loops(static_cast<std::size_t>(threads));
  auto acceptor = velkor::server::open_listener(loops.executor(0), {net::ip::make_address("127.0.0.1"), port});
  if (!acceptor) {
    std::fprintf(stderr, "cannot listen: %s\n", acceptor.error().message().c_str());
    return 1;
  }
  const auto bound = acceptor->local_endpoint().port();
  std::promise<void> ended;
  net::co_spawn(loops.executor(0),
                velkor::server::serve(std::move(*acceptor), std::move(router), {}, [&loops] { return loops.next(); }),
                [&ended](std::exception_ptr, boost::system::error_code) { ended.set_value(); });

  std::printf("listening on %u\n", static_cast<unsigned>(bound));
  std::fflush(stdout);
  loops.start([](std::function<void()> work) { return std::thread{std::move(work)}; });
  ended.get_future().wait();
  loops.stop();
  return 0;
}

}  // namespace velkor::bench
