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

inline state::HandlerState make_state() {
  auto ring = state::EventRing::create(tormid::engine::EVENT_RING_CAPACITY);
  if (!ring) std::abort();
  return state::HandlerState{std::make_shared<state::RuleSet>(), std::shared_ptr<state::EventRing>(std::move(*ring))};
}

inline http::HttpResponse run_sync(boost::asio::awaitable<http::HttpResponse> task) {
  boost::asio::io_context io;
  std::optional<http::HttpResponse> answer;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, http::HttpResponse r) {
    if (e) std::abort();
    answer.emplace(std::move(r));
  });
  io.run();
  return std::move(*answer);
}

}  // namespace velkor::bench
