// HTTP/2 connections (prior knowledge) over nghttp2's server session API.
//
// Everything runs on the connection's executor (one event loop): the reading loop, the writing
// loop, the idle watch and every stream's handler. The streams of one connection are served
// concurrently, interleaved on that loop.
//
// Each running handler has a cancellation signal; a reset of its stream, or the end of the
// connection, emits terminal cancellation on it. Handlers of requests completed by one batch of
// input are started after the whole batch is processed, so a stream reset in the same batch starts
// none. The watch timer enforces the connection's idle limit, each stream's body deadline and the
// write-stall limit (answer bytes owed but none sent).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nghttp2/nghttp2.h>
#include <spdlog/spdlog.h>

#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <vector>

#include "src/log/exception_what.hpp"
#include "src/net/http_connection.hpp"
#include "src/net/rejection.hpp"

namespace velkor::platform::detail {
namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
using Clock = std::chrono::steady_clock;

// Streams a client may have open at once on one connection.
constexpr std::uint32_t kMaxConcurrentStreams = 100;
// Output is gathered up to about this many bytes per socket write.
constexpr std::size_t kWriteChunk = 64 * 1024;
// Time left for a GOAWAY to go out before an idle connection is cut.
constexpr std::chrono::seconds kGoawayGrace{5};

std::optional<std::uint64_t> parse_content_length(const HeaderList& headers) {
  const auto value = find_header(headers, "content-length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (ec != std::errc{} || end != value->data() + value->size()) return std::nullopt;
  return length;
}

nghttp2_nv make_nv(const std::string& name, const std::string& value) {
  // nghttp2_submit_response copies names and values, so views into our strings suffice.
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

void log_escaped(std::string_view task, std::exception_ptr escaped) {
  if (!escaped) return;
  server_logger()->error("HTTP/2 {} failed: {}", task, exception_what(escaped).value_or("unknown exception"));
}

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  Http2Connection(net::ip::tcp::socket socket, std::shared_ptr<const Router> router, ServerLimits limits)
      : socket_{std::move(socket)},
        ex_{socket_.get_executor()},
        router_{std::move(router)},
        limits_{limits},
        write_signal_{ex_},
        idle_timer_{ex_} {}
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;
  ~Http2Connection() { shut(); }

  // Serves the connection until it ends; `received` are the bytes read so far (the preface first).
  net::awaitable<void> run(std::string received);

  // Event handlers, called by the nghttp2 trampolines below (always on the connection's executor).
  int on_begin_headers(const nghttp2_frame& frame);
  int on_header(const nghttp2_frame& frame, std::string_view name, std::string_view value);
  int on_frame_recv(const nghttp2_frame& frame);
  int on_data_chunk(int32_t stream_id, std::string_view data);
  int on_stream_close(int32_t stream_id);
  void on_body_sent(std::size_t n) { body_collected_ += n; }

 private:
  struct Stream {
    enum class State { Head, Body, Handling, Answered };
    State state = State::Head;
    HttpRequest request;
    std::optional<std::string> authority;
    std::size_t head_bytes = 0;
    const Handler* handler = nullptr;
    std::optional<std::uint64_t> body_limit;
    bool head_request = false;
    Clock::time_point head_at;
    std::uint64_t received = 0;
    std::string response_body;
    std::size_t response_offset = 0;
  };
  struct SessionDeleter {
    void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
  };

  static ssize_t read_response_body(nghttp2_session* session, int32_t stream_id, uint8_t* buf, size_t length,
                                    uint32_t* data_flags, nghttp2_data_source* source, void* user_data) noexcept;

  bool create_session();
  Stream* find(int32_t stream_id);
  void head_complete(int32_t stream_id, Stream& stream);
  void request_complete(int32_t stream_id, Stream& stream);
  void start_handlers();
  Clock::time_point reset_overdue_bodies(Clock::time_point now);
  void watch_until(Clock::time_point deadline);
  void answer(int32_t stream_id, Stream& stream, HttpResponse response);
  void on_handler_done(int32_t stream_id, std::exception_ptr escaped, HttpResponse response);
  bool collect_output(std::string& out);
  net::awaitable<void> write_loop();
  net::awaitable<void> watch();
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

// Trampolines from nghttp2's C callbacks: nothing may be thrown across them.
template <class Call>
int guarded(Call&& call) noexcept {
  try {
    return call();
  } catch (const std::exception& e) {
    server_logger()->error("HTTP/2 callback failed: {}", e.what());
  } catch (...) {
    server_logger()->error("HTTP/2 callback failed: unknown exception");
  }
  return NGHTTP2_ERR_CALLBACK_FAILURE;
}

Http2Connection& self_of(void* user_data) { return *static_cast<Http2Connection*>(user_data); }

int begin_headers_cb(nghttp2_session*, const nghttp2_frame* frame, void* user_data) noexcept {
  return guarded([&] { return self_of(user_data).on_begin_headers(*frame); });
}

int header_cb(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
              const uint8_t* value, size_t valuelen, uint8_t /*flags*/, void* user_data) noexcept {
  return guarded([&] {
    return self_of(user_data).on_header(*frame, {reinterpret_cast<const char*>(name), namelen},
                                        {reinterpret_cast<const char*>(value), valuelen});
  });
}

int frame_recv_cb(nghttp2_session*, const nghttp2_frame* frame, void* user_data) noexcept {
  return guarded([&] { return self_of(user_data).on_frame_recv(*frame); });
}

int data_chunk_cb(nghttp2_session*, uint8_t /*flags*/, int32_t stream_id, const uint8_t* data, size_t len,
                  void* user_data) noexcept {
  return guarded([&] {
    return self_of(user_data).on_data_chunk(stream_id, {reinterpret_cast<const char*>(data), len});
  });
}

int stream_close_cb(nghttp2_session*, int32_t stream_id, uint32_t /*error_code*/, void* user_data) noexcept {
  return guarded([&] { return self_of(user_data).on_stream_close(stream_id); });
}

bool Http2Connection::create_session() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, begin_headers_cb);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, header_cb);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, frame_recv_cb);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, data_chunk_cb);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, stream_close_cb);
  nghttp2_session* session = nullptr;
  const int rv = nghttp2_session_server_new(&session, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) return false;
  session_.reset(session);
  const std::array<nghttp2_settings_entry, 2> settings{{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kMaxHeadBytes)},
  }};
  return nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings.data(), settings.size()) == 0;
}

Http2Connection::Stream* Http2Connection::find(int32_t stream_id) {
  const auto it = streams_.find(stream_id);
  return it == streams_.end() ? nullptr : it->second.get();
}

int Http2Connection::on_begin_headers(const nghttp2_frame& frame) {
  if (frame.hd.type == NGHTTP2_HEADERS && frame.headers.cat == NGHTTP2_HCAT_REQUEST) {
    auto stream = std::make_unique<Stream>();
    stream->request.http_version = 20;
    streams_[frame.hd.stream_id] = std::move(stream);
  }
  return 0;
}

int Http2Connection::on_header(const nghttp2_frame& frame, std::string_view name, std::string_view value) {
  Stream* stream = find(frame.hd.stream_id);
  if (stream == nullptr || stream->state != Stream::State::Head) return 0;  // trailers are not kept
  stream->head_bytes += name.size() + value.size();
  if (stream->head_bytes > kMaxHeadBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets the stream
  if (name == ":method") {
    stream->request.method = value;
  } else if (name == ":path") {
    stream->request.target = value;
  } else if (name == ":authority") {
    stream->authority = std::string{value};
  } else if (!name.empty() && name.front() != ':') {
    stream->request.headers.emplace_back(name, value);
  }
  return 0;
}

int Http2Connection::on_frame_recv(const nghttp2_frame& frame) {
  // PINGs alone do not keep a connection open.
  if (frame.hd.type != NGHTTP2_PING) last_activity_ = Clock::now();
  if (frame.hd.type != NGHTTP2_HEADERS && frame.hd.type != NGHTTP2_DATA) return 0;
  Stream* stream = find(frame.hd.stream_id);
  if (stream == nullptr) return 0;
  if (frame.hd.type == NGHTTP2_HEADERS && frame.headers.cat == NGHTTP2_HCAT_REQUEST) {
    head_complete(frame.hd.stream_id, *stream);
  }
  if ((frame.hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 && stream->state == Stream::State::Body) {
    request_complete(frame.hd.stream_id, *stream);
  }
  return 0;
}

int Http2Connection::on_data_chunk(int32_t stream_id, std::string_view data) {
  Stream* stream = find(stream_id);
  // A stream answered early (a refusal) is not reset, since some clients take a reset after a complete
  // answer as a failure; the rest of its body is received and discarded.
  if (stream == nullptr || stream->state != Stream::State::Body) return 0;
  if (stream->body_limit && stream->request.body.size() + data.size() > *stream->body_limit) {
    answer(stream_id, *stream, reject(413, rejection::kBodyTooLarge));
    return 0;
  }
  stream->received += data.size();
  stream->request.body.append(data);
  return 0;
}

int Http2Connection::on_stream_close(int32_t stream_id) {
  const auto it = streams_.find(stream_id);
  if (it == streams_.end()) return 0;
  const Stream& stream = *it->second;
  if (stream.state == Stream::State::Answered) body_owed_ -= stream.response_body.size() - stream.response_offset;
  if (stream.state == Stream::State::Handling) {
    // Reset by the client (or closed by the session): the handler's work is wasted, stop it.
    if (const auto signal = running_.find(stream_id); signal != running_.end()) {
      signal->second->emit(net::cancellation_type::terminal);
    }
  }
  streams_.erase(it);  // a handler still running for it finds no stream and its answer is dropped
  return 0;
}

void Http2Connection::head_complete(int32_t stream_id, Stream& stream) {
  HttpRequest& request = stream.request;
  if (stream.authority) request.headers.insert(request.headers.begin(), {"host", std::move(*stream.authority)});
  stream.head_request = request.method == "HEAD";
  auto origin = origin_form(request.target);
  if (!origin) {
    answer(stream_id, stream, reject(400, rejection::kBadRequest));
    return;
  }
  request.target = std::move(*origin);
  Admission admission = admit(*router_, request, parse_content_length(request.headers));
  if (admission.handler == nullptr) {
    answer(stream_id, stream, std::move(admission.refusal));
    return;
  }
  stream.handler = admission.handler;
  stream.body_limit = admission.body_limit;
  stream.state = Stream::State::Body;
  stream.head_at = Clock::now();
  watch_until(body_deadline(stream.head_at, 0, limits_));
}

void Http2Connection::request_complete(int32_t stream_id, Stream& stream) {
  stream.state = Stream::State::Handling;
  to_start_.push_back(stream_id);
}

void Http2Connection::start_handlers() {
  for (const int32_t stream_id : to_start_) {
    Stream* stream = find(stream_id);
    if (stream == nullptr || stream->state != Stream::State::Handling) continue;  // reset before it started
    ++handlers_running_;
    auto& signal = running_[stream_id];
    signal = std::make_unique<net::cancellation_signal>();
    net::co_spawn(ex_, run_handler(*stream->handler, std::move(stream->request)),
                  net::bind_cancellation_slot(
                      signal->slot(),
                      [self = shared_from_this(), stream_id](std::exception_ptr escaped, HttpResponse response) {
                        self->on_handler_done(stream_id, escaped, std::move(response));
                      }));
  }
  to_start_.clear();
}

void Http2Connection::on_handler_done(int32_t stream_id, std::exception_ptr escaped, HttpResponse response) {
  --handlers_running_;
  last_activity_ = Clock::now();
  // The signal goes once the coroutine has let go of its slot entirely.
  net::post(ex_, [self = shared_from_this(), stream_id] { self->running_.erase(stream_id); });
  if (escaped) {
    log_escaped("handler", escaped);
    response = HttpResponse{500, {}, {}};
  }
  if (closed_) return;
  Stream* stream = find(stream_id);
  if (stream == nullptr || stream->state != Stream::State::Handling) return;  // reset by the client meanwhile
  answer(stream_id, *stream, std::move(response));
  signal_writer();
}

void Http2Connection::answer(int32_t stream_id, Stream& stream, HttpResponse response) {
  HttpResponse framed = frame_response(std::move(response), stream.head_request, Wire::Http2);
  const std::string status_name = ":status";
  const std::string status = std::to_string(framed.status);
  std::vector<nghttp2_nv> fields;
  fields.reserve(framed.headers.size() + 1);
  fields.push_back(make_nv(status_name, status));
  for (const auto& [name, value] : framed.headers) fields.push_back(make_nv(name, value));
  stream.state = Stream::State::Answered;
  stream.request.body = std::string{};  // a refused stream's body may still be arriving; it is discarded
  stream.response_body = std::move(framed.body);
  stream.response_offset = 0;
  if (!stream.response_body.empty()) {
    if (body_owed_ == 0) {
      last_progress_ = Clock::now();
      watch_until(last_progress_ + limits_.stall_timeout);
    }
    body_owed_ += stream.response_body.size();
  }
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = read_response_body;
  const int rv = nghttp2_submit_response(session_.get(), stream_id, fields.data(), fields.size(),
                                         stream.response_body.empty() ? nullptr : &provider);
  if (rv != 0) {
    server_logger()->error("HTTP/2 answer could not be submitted: {}", nghttp2_strerror(rv));
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
  }
}

ssize_t Http2Connection::read_response_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length,
                                            uint32_t* data_flags, nghttp2_data_source* source,
                                            void* user_data) noexcept {
  Stream& stream = *static_cast<Stream*>(source->ptr);
  const std::size_t left = stream.response_body.size() - stream.response_offset;
  const std::size_t n = std::min(length, left);
  std::memcpy(buf, stream.response_body.data() + stream.response_offset, n);
  stream.response_offset += n;
  self_of(user_data).on_body_sent(n);
  if (stream.response_offset == stream.response_body.size()) {
    *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    stream.response_body = std::string{};  // the rest sits in the output being written
    stream.response_offset = 0;
  }
  return static_cast<ssize_t>(n);
}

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

// Moves the watch's next wake-up to `deadline` when that is earlier than the one it waits for.
void Http2Connection::watch_until(Clock::time_point deadline) {
  if (deadline < idle_timer_.expiry()) idle_timer_.cancel();
}

// Resets every stream whose request body missed its deadline; returns the earliest deadline left.
Clock::time_point Http2Connection::reset_overdue_bodies(Clock::time_point now) {
  Clock::time_point earliest = Clock::time_point::max();
  for (auto& [stream_id, stream] : streams_) {
    if (stream->state != Stream::State::Body) continue;
    const Clock::time_point deadline = body_deadline(stream->head_at, stream->received, limits_);
    if (now < deadline) {
      earliest = std::min(earliest, deadline);
      continue;
    }
    stream->state = Stream::State::Answered;  // nothing more is taken from it
    stream->request.body = std::string{};
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
    signal_writer();
  }
  return earliest;
}

// Enforces the connection's time limits: the request body deadlines, the write-stall limit and
// the idle limit (a GOAWAY, then the cut when even that does not get out).
net::awaitable<void> Http2Connection::watch() {
  while (!closed_) {
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = reset_overdue_bodies(now);
    if (body_owed_ > 0) {
      const Clock::time_point stalled_at = last_progress_ + limits_.stall_timeout;
      if (now >= stalled_at) {
        server_logger()->debug("HTTP/2 client stopped reading its answers; closing the connection");
        break;
      }
      wake = std::min(wake, stalled_at);
    }
    const Clock::duration allowed = goaway_sent_ ? Clock::duration{kGoawayGrace} : limits_.idle_timeout;
    const Clock::time_point idle_at = last_activity_ + allowed;
    if (now >= idle_at) {
      if (handlers_running_ > 0) {
        last_activity_ = now;  // no time limit while a handler runs
        continue;
      }
      if (goaway_sent_) break;  // the GOAWAY did not get out: cut the connection
      goaway_sent_ = true;
      last_activity_ = now;
      nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR);
      signal_writer();
      continue;
    }
    idle_timer_.expires_at(std::min(wake, idle_at));
    // Expiry or an earlier deadline (watch_until): either way everything is checked again.
    [[maybe_unused]] auto [expired] = co_await idle_timer_.async_wait(kTuple);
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
  net::co_spawn(ex_, write_loop(), [self](std::exception_ptr e) { log_escaped("writer", e); });
  net::co_spawn(ex_, watch(), [self](std::exception_ptr e) { log_escaped("watch", e); });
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

}  // namespace

net::awaitable<void> serve_http2(net::ip::tcp::socket socket, std::string received,
                                 std::shared_ptr<const Router> router, ServerLimits limits) {
  auto connection = std::make_shared<Http2Connection>(std::move(socket), std::move(router), limits);
  co_await connection->run(std::move(received));
}

}  // namespace velkor::platform::detail
