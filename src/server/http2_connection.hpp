// One HTTP/2 connection (prior knowledge) over nghttp2's server session API. Internal to the server:
// serve_http2 (http_connection.hpp) is its only entry.
//
// Everything runs on the connection's executor (one event loop): the reading loop, the writing
// loop, the watch and every stream's handler. The streams of one connection are served
// concurrently, interleaved on that loop.
//
// Each running handler has a cancellation signal; a reset of its stream, or the end of the
// connection, emits terminal cancellation on it. Handlers of requests completed by one batch of
// input are started after the whole batch is processed, so a stream reset in the same batch starts
// none.
//
// The code is split by job:
//   http2_session.cpp    the nghttp2 session and the C callbacks that lead into this class
//   http2_streams.cpp    a stream's life: request head and body, handler, answer, close
//   http2_watch.cpp      the time limits: idle connection, request body and answer deadlines,
//                        write stall
//   http2_connection.cpp the reading and writing loops and the end of the connection
#pragma once

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/server/http_connection.hpp"

namespace velkor::server::detail {

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  Http2Connection(net::ip::tcp::socket socket, std::shared_ptr<const Router> router, ServerLimits limits);
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;
  ~Http2Connection() { shut(); }

  // Serves the connection until it ends; `received` are the bytes read so far (the preface first).
  net::awaitable<void> run(std::string received);

  // Event handlers, called by the nghttp2 callbacks (always on the connection's executor); each
  // returns 0 or an nghttp2 error code.
  int on_begin_headers(const nghttp2_frame& frame);
  int on_header(const nghttp2_frame& frame, std::string_view name, std::string_view value);
  int on_frame_recv(const nghttp2_frame& frame);
  int on_data_chunk(int32_t stream_id, std::string_view data);
  int on_stream_close(int32_t stream_id);
  void on_body_sent(std::size_t n) { body_collected_ += n; }

 private:
  struct Stream {
    // Cut: its answer missed the send deadline; the stream is being reset and its body is freed.
    enum class State { Head, Body, Handling, Answered, Cut };
    State state = State::Head;
    http::HttpRequest request;
    std::optional<std::string> authority;
    std::size_t head_bytes = 0;
    const Handler* handler = nullptr;
    std::optional<std::uint64_t> body_limit;
    bool head_request = false;
    Clock::time_point head_at;
    std::uint64_t received = 0;
    // The answer body left to send (emptied once it is all in the output), the bytes of it taken so
    // far, and when it was ready.
    std::string response_body;
    std::size_t response_offset = 0;
    Clock::time_point answered_at;
  };
  struct SessionDeleter {
    void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
  };

  // nghttp2's data source of an answer body (http2_session.cpp).
  static ssize_t read_response_body(nghttp2_session* session, int32_t stream_id, uint8_t* buf, size_t length,
                                    uint32_t* data_flags, nghttp2_data_source* source, void* user_data) noexcept;

  // http2_session.cpp
  bool create_session();
  // http2_streams.cpp
  Stream* find(int32_t stream_id);
  void head_complete(int32_t stream_id, Stream& stream);
  void request_complete(int32_t stream_id, Stream& stream);
  void start_handlers();
  void answer(int32_t stream_id, Stream& stream, http::HttpResponse response);
  void on_handler_done(int32_t stream_id, std::exception_ptr escaped, http::HttpResponse response);
  // http2_watch.cpp
  Clock::time_point reset_overdue_bodies(Clock::time_point now);
  Clock::time_point cut_overdue_answers(Clock::time_point now);
  void watch_until(Clock::time_point deadline);
  net::awaitable<void> watch();
  // http2_connection.cpp
  bool collect_output(std::string& out);
  net::awaitable<void> write_loop();
  void signal_writer() { write_signal_.cancel(); }
  // Closes the connection, stops its handlers and frees its streams.
  void shut();

  net::ip::tcp::socket socket_;
  net::any_io_executor ex_;
  std::shared_ptr<const Router> router_;
  ServerLimits limits_;
  net::steady_timer write_signal_;  // cancelled to wake the writing loop
  net::steady_timer idle_timer_;
  std::unique_ptr<nghttp2_session, SessionDeleter> session_;
  std::map<int32_t, std::unique_ptr<Stream>> streams_;
  // Cancellation signals of running handlers; each outlives its handler's coroutine.
  std::map<int32_t, std::unique_ptr<net::cancellation_signal>> running_;
  std::vector<int32_t> to_start_;  // streams whose request completed in the batch being processed
  std::size_t handlers_running_ = 0;
  Clock::time_point last_activity_ = Clock::now();
  // Answer body bytes submitted and not yet written to the socket, and when some last went out.
  std::size_t body_owed_ = 0;
  std::size_t body_collected_ = 0;  // body bytes in the output being gathered or written
  Clock::time_point last_progress_ = Clock::now();
  bool goaway_sent_ = false;
  bool closed_ = false;
};

// Logs an exception that escaped one of the connection's coroutines (`task` names it); nothing
// when `escaped` is null.
void log_http2_escaped(std::string_view task, std::exception_ptr escaped);

}  // namespace velkor::server::detail
