// The serving loop shared by the bench fake servers (chat_fake_upstream, cloud_fake_cloud).
#pragma once

#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "src/net/http_router.hpp"
#include "src/net/http_server.hpp"

namespace velkor::bench {

// Serves `router` over HTTP on 127.0.0.1:`port` (0 = any free port) with `threads` threads (at least
// one), until the process is killed. Prints "listening on <port>" to stdout once it accepts
// connections, which the load scripts wait for. Returns 1 after printing "cannot listen: <error>" to
// stderr when the port cannot be opened, else 0 when serving ends.
inline int serve_fake(unsigned short port, int threads, std::shared_ptr<const velkor::platform::Router> router) {
  namespace net = boost::asio;
  net::io_context io(threads);
  auto acceptor = velkor::platform::open_listener(io.get_executor(), {net::ip::make_address("127.0.0.1"), port});
  if (!acceptor) {
    std::fprintf(stderr, "cannot listen: %s\n", acceptor.error().message().c_str());
    return 1;
  }
  const auto bound = acceptor->local_endpoint().port();
  net::co_spawn(io, velkor::platform::serve(std::move(*acceptor), std::move(router)), net::detached);

  std::printf("listening on %u\n", static_cast<unsigned>(bound));
  std::fflush(stdout);
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  return 0;
}

}  // namespace velkor::bench
