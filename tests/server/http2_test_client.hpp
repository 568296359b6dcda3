// A blocking HTTP/2 client for server tests, over nghttp2's client session on a plain loopback
// socket with timeouts. It controls what a real client leaves to its library: when frames go out,
// and how much flow-control window it grants.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tests/server/http_test_support.hpp"

namespace velkor::server::test {

class H2Client {
 public:
  // Connects to 127.0.0.1:`port` and announces `initial_window` as every stream's window. With
  // `auto_window` false, received data grants no window back: only window_update() does.
  explicit H2Client(unsigned short port, std::uint32_t initial_window = NGHTTP2_INITIAL_WINDOW_SIZE,
                    bool auto_window = true)
      : socket_{port} {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_stream_close_callback(
        callbacks, [](nghttp2_session*, int32_t stream_id, uint32_t error_code, void* self) {
          static_cast<H2Client*>(self)->closed_[stream_id] = error_code;
          return 0;
        });
    nghttp2_session_callbacks_set_on_header_callback(
        callbacks, [](nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* self) {
          if (std::string_view{reinterpret_cast<const char*>(name), namelen} == ":status") {
            static_cast<H2Client*>(self)->status_[frame->hd.stream_id] =
                std::string{reinterpret_cast<const char*>(value), valuelen};
          }
          return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        callbacks, [](nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t*, size_t len, void* self) {
          static_cast<H2Client*>(self)->received_[stream_id] += len;
          return 0;
        });
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    nghttp2_option_set_no_auto_window_update(option, auto_window ? 0 : 1);
    nghttp2_session_client_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, initial_window}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);
  }
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;
  ~H2Client() { nghttp2_session_del(session_); }

  // Submits a request head; `end_stream` false leaves the stream open for a body that never comes.
  int32_t request(const std::string& method, const std::string& path, bool end_stream = true) {
    const std::string scheme = "http", authority = "test";
    const nghttp2_nv fields[] = {nv(":method", method), nv(":path", path), nv(":scheme", scheme),
                                 nv(":authority", authority)};
    return nghttp2_submit_headers(session_, end_stream ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE, -1, nullptr,
                                  fields, 4, nullptr);
  }
  void reset(int32_t stream_id) { nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL); }
  void ping() { nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr); }
  // Grants the server `bytes` more window on `stream_id` (0: the connection).
  void window_update(int32_t stream_id, int32_t bytes) {
    nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, stream_id, bytes);
  }

  // Sends everything submitted so far, in one write.
  bool flush() {
    std::string out;
    const uint8_t* data = nullptr;
    ssize_t n;
    while ((n = nghttp2_session_mem_send(session_, &data)) > 0) out.append(reinterpret_cast<const char*>(data), n);
    return socket_.send(out);
  }
  // Receives until `done()` holds or the server ends the connection; false in the latter case (or
  // on the socket's receive timeout, or after ten seconds).
  template <class Done>
  bool receive_until(Done done) {
    using namespace std::chrono_literals;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      char chunk[16384];
      const ssize_t n = socket_.receive(chunk, sizeof chunk);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) ended_ = true;
      if (n <= 0) return false;
      if (nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(chunk), n) < 0) return false;
      flush();
    }
    return true;
  }
  // The error code the stream closed with, or nullopt while it is open.
  [[nodiscard]] std::optional<std::uint32_t> closed(int32_t stream_id) const {
    const auto it = closed_.find(stream_id);
    return it == closed_.end() ? std::nullopt : std::optional{it->second};
  }
  [[nodiscard]] std::string status(int32_t stream_id) const {
    const auto it = status_.find(stream_id);
    return it == status_.end() ? "" : it->second;
  }
  // Answer body bytes received on the stream so far.
  [[nodiscard]] std::size_t received(int32_t stream_id) const {
    const auto it = received_.find(stream_id);
    return it == received_.end() ? 0 : it->second;
  }
  void close() { socket_.close(); }
  // True once the server has closed or reset the connection.
  [[nodiscard]] bool ended() const { return ended_; }

 private:
  static nghttp2_nv nv(std::string_view name, std::string_view value) {
    return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
  }

  RawClient socket_;  // the session sends the client preface itself
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::uint32_t> closed_;
  std::map<int32_t, std::string> status_;
  std::map<int32_t, std::size_t> received_;
  bool ended_ = false;
};

}  // namespace velkor::server::test
