// The life of one HTTP/2 stream: request head and body, admission, handler, answer and close.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>

#include <charconv>

#include "src/server/http2_connection.hpp"
#include "src/http/rejection.hpp"

namespace velkor::server::detail {
namespace {

// An answer body this small is never refused for the connection's unsent bytes: refusing it would
// free next to nothing.
constexpr std::size_t kAlwaysTakenAnswerBytes = 64 * 1024;

std::optional<std::uint64_t> parse_content_length(const http::HeaderList& headers) {
  const auto value = http::find_header(headers, "content-length");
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

}  // namespace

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
  // PINGs and window updates alone do not keep a connection open: a client that only grants window
  // is still busy while answers go out (the writer counts as activity), idle once they are done.
  if (frame.hd.type != NGHTTP2_PING && frame.hd.type != NGHTTP2_WINDOW_UPDATE) last_activity_ = Clock::now();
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
    answer(stream_id, *stream, http::reject(413, http::rejection::kBodyTooLarge));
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
  http::HttpRequest& request = stream.request;
  if (stream.authority) request.headers.insert(request.headers.begin(), {"host", std::move(*stream.authority)});
  stream.head_request = request.method == "HEAD";
  auto origin = http::origin_form(request.target);
  if (!origin) {
    answer(stream_id, stream, http::reject(400, http::rejection::kBadRequest));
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
                      [self = shared_from_this(), stream_id](std::exception_ptr escaped, http::HttpResponse response) {
                        self->on_handler_done(stream_id, escaped, std::move(response));
                      }));
  }
  to_start_.clear();
}

void Http2Connection::on_handler_done(int32_t stream_id, std::exception_ptr escaped, http::HttpResponse response) {
  --handlers_running_;
  last_activity_ = Clock::now();
  // The signal goes once the coroutine has let go of its slot entirely.
  net::post(ex_, [self = shared_from_this(), stream_id] { self->running_.erase(stream_id); });
  if (escaped) {
    log_http2_escaped("handler", escaped);
    response = http::HttpResponse{500, {}, {}};
  }
  if (closed_) return;
  Stream* stream = find(stream_id);
  if (stream == nullptr || stream->state != Stream::State::Handling) return;  // reset by the client meanwhile
  answer(stream_id, *stream, std::move(response));
  signal_writer();
}

void Http2Connection::answer(int32_t stream_id, Stream& stream, http::HttpResponse response) {
  http::HttpResponse framed = frame_response(std::move(response), stream.head_request, Wire::Http2);
  // Unsent answers are bounded per connection. A small answer always goes, and so does any answer
  // when nothing else is unsent.
  const std::size_t size = framed.body.size();
  if (size > kAlwaysTakenAnswerBytes && body_owed_ > 0 && body_owed_ + size > limits_.max_unsent_bytes) {
    server_logger()->debug("HTTP/2 answer of {} bytes refused: {} bytes of earlier answers are unsent", size,
                           body_owed_);
    framed = frame_response(http::reject(503, http::rejection::kTooManyUnsentBytes), stream.head_request, Wire::Http2);
  }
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
    stream.answered_at = Clock::now();
    watch_until(answer_deadline(stream.answered_at, 0, limits_));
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

}  // namespace velkor::server::detail
