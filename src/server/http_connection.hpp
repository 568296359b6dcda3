// Internal pieces shared by the HTTP/1.x and HTTP/2 connection code of the server. Not for handlers:
// include http_server.hpp instead. Neither Beast nor nghttp2 appears here.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/http/http_message.hpp"
#include "src/server/http_router.hpp"
#include "src/server/http_server.hpp"

namespace spdlog {
class logger;
}

namespace velkor::server::detail {

// The largest request head accepted: HTTP/1.x head bytes, or HTTP/2 header name and value bytes.
inline constexpr std::size_t kMaxHeadBytes = 32 * 1024;
// The HTTP/2 client connection preface.
inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// Request bodies are read in pieces of up to this many bytes.
inline constexpr std::size_t kBodyReadSize = 64 * 1024;

// The server's logger: spdlog's default logger, which the application sets to a logger of its own.
[[nodiscard]] std::shared_ptr<spdlog::logger> server_logger();

// Serves one accepted connection until it ends: reads the first bytes, hands a connection that
// opens with kHttp2Preface to serve_http2 and serves any other as HTTP/1.x. Runs on the socket's
// executor (one loop, or a strand), and so do the handlers it starts. (http1_connection.cpp)
net::awaitable<void> serve_connection(net::ip::tcp::socket socket, std::shared_ptr<const Router> router,
                                      ServerLimits limits);

// Serves an HTTP/2 connection whose first bytes, the preface included, are `received`.
// (http2_connection.cpp)
net::awaitable<void> serve_http2(net::ip::tcp::socket socket, std::string received,
                                 std::shared_ptr<const Router> router, ServerLimits limits);

// What the server does with a request once its head has arrived.
struct Admission {
  // The handler to run once the body is read, or nullptr: answer `refusal` without running one.
  const Handler* handler = nullptr;
  BodyPolicy policy = BodyPolicy::Raw;
  // The largest body to accept (Json routes), or nullopt for no limit.
  std::optional<std::uint64_t> body_limit;
  http::HttpResponse refusal;
};

// Routes a request head and applies the body policy checks that need only the head: 405/404 from
// the router, then for Json routes 415 (no JSON Content-Type) and 413 (`content_length` over the
// limit). `request` needs method, target and headers; its body is not looked at.
[[nodiscard]] Admission admit(const Router& router, const http::HttpRequest& request,
                              std::optional<std::uint64_t> content_length);

// Runs `handler` on `request`. A handler that throws gives 500 with an empty body; the exception is
// logged, unless the coroutine was cancelled (the client went away), where nothing is logged above
// debug level. `handler` must outlive the returned awaitable.
net::awaitable<http::HttpResponse> run_handler(const Handler& handler, http::HttpRequest request);

// The time by which a request body whose head arrived at `head_at` must be complete, having
// received `received` bytes so far: head_at + body_grace + received / min_body_rate seconds.
[[nodiscard]] std::chrono::steady_clock::time_point body_deadline(std::chrono::steady_clock::time_point head_at,
                                                                  std::uint64_t received, const ServerLimits& limits);

// The same rule for an answer body ready at `ready_at` that has sent `sent` bytes so far:
// ready_at + send_grace + sent / min_send_rate seconds.
[[nodiscard]] std::chrono::steady_clock::time_point answer_deadline(std::chrono::steady_clock::time_point ready_at,
                                                                    std::uint64_t sent, const ServerLimits& limits);

// The protocol an answer is framed for.
enum class Wire { Http10, Http11, Http2 };

// Applies the server's framing (documented in http_server.hpp) to a handler's answer: drops the
// handler's framing and connection-specific headers, and headers that cannot be sent, sets
// Content-Length, drops the body where the message carries none, lowercases names for HTTP/2 and
// turns a status outside 200..999 into 500. An answer to HEAD without a Content-Length of the
// handler's keeps the handler's Transfer-Encoding on Wire::Http11; the HTTP/1.x writer must then
// send its head alone.
[[nodiscard]] http::HttpResponse frame_response(http::HttpResponse response, bool head_request, Wire wire);

}  // namespace velkor::server::detail
