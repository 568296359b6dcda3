#include "src/server/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include <cassert>
#include <cerrno>
#include <exception>

#include "src/log/exception_what.hpp"
#include "src/server/http_connection.hpp"

namespace velkor::server {
namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// Errors of accept() that concern only the incoming connection: the next accept may well succeed.
bool concerns_one_connection(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

// Completion of a connection's coroutine: connection errors are handled inside, so anything that
// arrives here escaped by mistake and is logged.
void log_escaped(std::exception_ptr escaped) {
  if (!escaped) return;
  detail::server_logger()->error("connection task failed: {}", log::exception_what(escaped).value_or("unknown exception"));
}

}  // namespace

boost::system::result<net::ip::tcp::acceptor> open_listener(net::any_io_executor ex,
                                                            const net::ip::tcp::endpoint& ep) {
  net::ip::tcp::acceptor acceptor{ex};
  boost::system::error_code ec;
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(128, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return ec;
  }
  return acceptor;
}

net::awaitable<boost::system::error_code> serve(net::ip::tcp::acceptor acceptor,
                                                std::shared_ptr<const Router> router, ServerLimits limits,
                                                ExecutorPicker pick) {
  assert(router != nullptr);
  const net::any_io_executor ex = acceptor.get_executor();
  net::steady_timer pause{ex};
  for (;;) {
    // The connection's coroutines must never run at the same time: a single-threaded loop, or else
    // a strand of its own.
    const net::any_io_executor connection_ex = pick ? pick() : net::make_strand(ex);
    auto [ec, socket] = co_await acceptor.async_accept(connection_ex, kTuple);
    if (!ec) {
      // Answers are written whole; without TCP_NODELAY a large answer's tail waits for the peer's
      // delayed ACK (about 40 ms per request).
      boost::system::error_code nodelay_ec;
      socket.set_option(net::ip::tcp::no_delay(true), nodelay_ec);
      net::co_spawn(connection_ex, detail::serve_connection(std::move(socket), router, limits), log_escaped);
      continue;
    }
    if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor || !acceptor.is_open()) {
      co_return ec;
    }
    if (concerns_one_connection(ec)) continue;
    detail::server_logger()->error("accept error: {}", ec.message());
    pause.expires_after(std::chrono::seconds{1});
    auto [wait_ec] = co_await pause.async_wait(kTuple);
    if (wait_ec == net::error::operation_aborted) co_return wait_ec;
  }
}

}  // namespace velkor::server
