// The nghttp2 server session of an HTTP/2 connection and the C callbacks that lead into it.
#include <spdlog/spdlog.h>

#include <array>
#include <cstring>

#include "src/server/http2_connection.hpp"

namespace velkor::server::detail {
namespace {

// Streams a client may have open at once on one connection.
constexpr std::uint32_t kMaxConcurrentStreams = 100;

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
  // Any exception ends as NGHTTP2_ERR_CALLBACK_FAILURE, which nghttp2 treats as fatal for the
  // session, so nghttp2_session_mem_recv returns a negative value and the reading loop in run
  // shuts the connection.
  return NGHTTP2_ERR_CALLBACK_FAILURE;
}

// user_data is the `this` that create_session passes to nghttp2_session_server_new, so it always
// points at the connection that owns the session.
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

// The error code is ignored: a client reset and a normal end are handled alike by on_stream_close.
int stream_close_cb(nghttp2_session*, int32_t stream_id, uint32_t /*error_code*/, void* user_data) noexcept {
  return guarded([&] { return self_of(user_data).on_stream_close(stream_id); });
}

}  // namespace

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
  // The callbacks object can be freed at once, whether or not the session was made, since nghttp2
  // copies what it needs.
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) return false;
  // From here session_ owns the session, so SessionDeleter frees it even if submitting the
  // settings fails.
  session_.reset(session);
  const std::array<nghttp2_settings_entry, 2> settings{{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kMaxHeadBytes)},
  }};
  // The settings are only queued here; they reach the client when write_loop collects output.
  return nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings.data(), settings.size()) == 0;
}

// nghttp2 calls this whenever flow control lets it send, with `length` as the room it has. For a
// 100000-byte body and 16384 bytes of room, six calls take 16384 bytes each and the seventh takes
// 1696 and sets EOF.
ssize_t Http2Connection::read_response_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length,
                                            uint32_t* data_flags, nghttp2_data_source* source,
                                            void* user_data) noexcept {
  Stream& stream = *static_cast<Stream*>(source->ptr);
  // Deferred data is not asked for again until resumed, so nothing more of a cut stream's body is
  // taken.
  if (stream.state == Stream::State::Cut) return NGHTTP2_ERR_DEFERRED;  // its reset goes out instead
  const std::size_t left = stream.response_body.size() - stream.response_offset;
  const std::size_t n = std::min(length, left);
  std::memcpy(buf, stream.response_body.data() + stream.response_offset, n);
  stream.response_offset += n;
  // Counted into body_collected_, which write_loop takes off body_owed_ only after the socket
  // write succeeds.
  self_of(user_data).on_body_sent(n);
  if (stream.response_offset == stream.response_body.size()) {
    *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    // Resetting both fields makes size minus offset zero, so on_stream_close takes nothing more
    // off body_owed_ for this stream.
    stream.response_body = std::string{};  // the rest sits in the output being written
    stream.response_offset = 0;
  }
  return static_cast<ssize_t>(n);
}

}  // namespace velkor::server::detail
