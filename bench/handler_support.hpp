#pragma once
// Running a route handler in a benchmark: an application state with an empty rule set and no
// reachable cloud, and a handler run to completion on its own io_context.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "src/proxy/check_handlers.hpp"

namespace velkor::bench {

inline proxy::HandlerState make_state() {
  auto ring = proxy::EventRing::create(tormid::engine::EVENT_RING_CAPACITY);
  if (!ring) std::abort();
  return proxy::HandlerState{std::make_shared<proxy::RuleSet>(), std::shared_ptr<proxy::EventRing>(std::move(*ring))};
}

inline platform::HttpResponse run_sync(boost::asio::awaitable<platform::HttpResponse> task) {
  boost::asio::io_context io;
  std::optional<platform::HttpResponse> answer;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, platform::HttpResponse r) {
    if (e) std::abort();
    answer.emplace(std::move(r));
  });
  io.run();
  return std::move(*answer);
}

}  // namespace velkor::bench
