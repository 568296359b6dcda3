// The reading and writing loops of an HTTP/2 connection, and its end.
#include "src/server/http2_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <spdlog/spdlog.h>

#include "src/log/exception_what.hpp"

namespace velkor::server::detail {
namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// Output is gathered up to about this many bytes per socket write.
constexpr std::size_t kWriteChunk = 64 * 1024;

}  // namespace

void log_http2_escaped(std::string_view task, std::exception_ptr escaped) {
  if (!escaped) return;
  server_logger()->error("HTTP/2 {} failed: {}", task, log::exception_what(escaped).value_or("unknown exception"));
}

Http2Connection::Http2Connection(net::ip::tcp::socket socket, std::shared_ptr<const Router> router,
                                 ServerLimits limits)
    : socket_{std::move(socket)},
      ex_{socket_.get_executor()},
      router_{std::move(router)},
      limits_{limits},
      write_signal_{ex_},
      idle_timer_{ex_} {}

bool Http2Connection::collect_output(std::string& out) {
  while (out.size() < kWriteChunk) {
    const uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
    if (n < 0) {
      server_logger()->debug("HTTP/2 session send failed: {}", nghttp2_strerror(static_cast<int>(n)));
      return false;
    }
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  return true;
}

net::awaitable<void> Http2Connection::write_loop() {
  std::string out;
  while (!closed_) {
    out.clear();
    if (!collect_output(out)) break;
    if (!out.empty()) {
      auto [ec, n] = co_await net::async_write(socket_, net::buffer(out), kTuple);
      if (ec || closed_) break;  // peer gone or reset, or closed meanwhile
      last_activity_ = Clock::now();
      if (body_collected_ > 0) {
        body_owed_ -= body_collected_;
        body_collected_ = 0;
        last_progress_ = last_activity_;
      }
      continue;
    }
    if (nghttp2_session_want_read(session_.get()) == 0 && nghttp2_session_want_write(session_.get()) == 0) {
      break;  // both sides are done (GOAWAY exchanged and no stream left)
    }
    write_signal_.expires_at(Clock::time_point::max());
    // Woken by cancel() when there is more to send; the outcome of the wait itself does not matter.
    [[maybe_unused]] auto [woken] = co_await write_signal_.async_wait(kTuple);
  }
  shut();
}

void Http2Connection::shut() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  write_signal_.cancel();
  idle_timer_.cancel();
  // The connection is gone: every handler still running is stopped, every buffered answer freed.
  for (auto& [stream_id, signal] : running_) signal->emit(net::cancellation_type::terminal);
  streams_.clear();
  session_.reset();
}

net::awaitable<void> Http2Connection::run(std::string received) {
  if (!create_session()) {
    server_logger()->error("HTTP/2 session could not be created");
    co_return;
  }
  auto self = shared_from_this();
  net::co_spawn(ex_, write_loop(), [self](std::exception_ptr e) { log_http2_escaped("writer", e); });
  net::co_spawn(ex_, watch(), [self](std::exception_ptr e) { log_http2_escaped("watch", e); });
  std::vector<char> chunk(kBodyReadSize);
  std::string_view input = received;
  for (;;) {
    if (!input.empty()) {
      const ssize_t rv =
          nghttp2_session_mem_recv(session_.get(), reinterpret_cast<const uint8_t*>(input.data()), input.size());
      if (rv < 0) {
        server_logger()->debug("HTTP/2 session receive failed: {}", nghttp2_strerror(static_cast<int>(rv)));
        break;
      }
      start_handlers();
      signal_writer();
    }
    auto [ec, n] = co_await socket_.async_read_some(net::buffer(chunk), kTuple);
    if (ec || closed_) break;  // end of stream, reset, or closed by the writer or the watch
    input = std::string_view{chunk.data(), n};
  }
  shut();
}

net::awaitable<void> serve_http2(net::ip::tcp::socket socket, std::string received,
                                 std::shared_ptr<const Router> router, ServerLimits limits) {
  auto connection = std::make_shared<Http2Connection>(std::move(socket), std::move(router), limits);
  co_await connection->run(std::move(received));
}

}  // namespace velkor::server::detail
