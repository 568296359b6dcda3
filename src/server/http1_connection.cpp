// HTTP/1.x connections over Boost.Beast, and the first-bytes check that hands HTTP/2 connections on.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "src/text/ascii_case.hpp"
#include "src/server/http_connection.hpp"
#include "src/http/rejection.hpp"

namespace velkor::server::detail {
namespace {

namespace beast = boost::beast;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// Parses one request straight into an HttpRequest. Beast's own message container groups repeated
// fields by name; this keeps every field in the order received. The target is reduced to its
// origin-form (origin_form); a target of another form fails the parse with bad_target. The body
// is reserved at most kJsonBodyLimit bytes up front, whatever Content-Length claims, so a huge
// declared length costs nothing until bytes arrive.
class RequestParser final : public beast::http::basic_parser<true> {
 public:
  [[nodiscard]] http::HttpRequest& request() { return request_; }
  [[nodiscard]] bool head_method() const { return verb_ == beast::http::verb::head; }
  // True when the head was refused for a transfer coding other than chunked (see on_header_impl).
  [[nodiscard]] bool unsupported_coding() const { return unsupported_coding_; }

 private:
  void on_request_impl(beast::http::verb method, beast::string_view method_text, beast::string_view target, int version,
                       beast::error_code& ec) override {
    verb_ = method;
    request_.method.assign(method_text.data(), method_text.size());
    auto origin = http::origin_form({target.data(), target.size()});
    if (!origin) {
      ec = beast::http::error::bad_target;  // authority-form, "*", or anything else that is not a path
      return;
    }
    request_.target = std::move(*origin);
    request_.http_version = version == 10 ? 10 : 11;
    ec = {};
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override { ec = {}; }
  void on_field_impl(beast::http::field field, beast::string_view name, beast::string_view value,
                     beast::error_code& ec) override {
    if (field == beast::http::field::transfer_encoding) {
      has_transfer_encoding_ = true;
      for (const auto coding : beast::http::token_list{value}) {
        if (!coding.empty()) codings_.emplace_back(coding.data(), coding.size());
      }
    }
    request_.headers.emplace_back(std::string{name.data(), name.size()}, std::string{value.data(), value.size()});
    ec = {};
  }
  // A Transfer-Encoding whose last coding is not chunked leaves the body's length unknown, and
  // HTTP/1.0 has no transfer codings at all: reading such a body as empty would parse its bytes as
  // the next request. Both are refused (400, connection closed). A coding applied under chunked
  // (gzip, chunked) is one this server cannot undo: taking the body without it would pass on bytes
  // that are still coded, so it is refused as not implemented (501, connection closed).
  void on_header_impl(beast::error_code& ec) override {
    ec = {};
    if (!has_transfer_encoding_) return;
    if (!chunked() || request_.http_version == 10) {
      ec = beast::http::error::bad_transfer_encoding;
      return;
    }
    // Beast has seen chunked last; a chunked among the codings before it is chunked applied twice.
    const auto under = std::span{codings_}.first(codings_.size() - 1);
    if (std::any_of(under.begin(), under.end(), [](const std::string& c) { return text::iequals_ascii(c, "chunked"); })) {
      ec = beast::http::error::bad_transfer_encoding;
    } else if (!under.empty()) {
      unsupported_coding_ = true;
      ec = beast::http::error::bad_transfer_encoding;
    }
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code& ec) override {
    // Room for the largest JSON body, so that a body of that size is never copied to grow.
    constexpr std::uint64_t kMaxReserve = kJsonBodyLimit;
    if (length) request_.body.reserve(static_cast<std::size_t>(std::min(*length, kMaxReserve)));
    ec = {};
  }
  std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
    request_.body.append(body.data(), body.size());
    ec = {};
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code& ec) override { ec = {}; }
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(beast::error_code& ec) override { ec = {}; }

  http::HttpRequest request_;
  beast::http::verb verb_ = beast::http::verb::unknown;
  bool has_transfer_encoding_ = false;
  std::vector<std::string> codings_;  // every transfer coding named, in order
  bool unsupported_coding_ = false;
};

enum class Next { KeepAlive, Close, Gone };

Wire wire_of(unsigned version) { return version == 10 ? Wire::Http10 : Wire::Http11; }



using Clock = std::chrono::steady_clock;

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == beast::error_code{beast::http::error::bad_method}.category();
}

// One HTTP/1.x connection: the stream, the bytes read ahead, and the limits it is served under.
class Http1Connection {
 public:
  Http1Connection(beast::tcp_stream& stream, beast::flat_buffer& buffer, const Router& router,
                  const ServerLimits& limits)
      : stream_{stream}, buffer_{buffer}, router_{router}, limits_{limits} {}

  // Serves requests until the connection ends.
  net::awaitable<void> run();

 private:
  net::awaitable<bool> write_response(http::HttpResponse response, unsigned version, bool keep_alive, bool head_request);
  net::awaitable<void> write_final(http::HttpResponse response, unsigned version, bool head_request);
  net::awaitable<void> linger_close();
  net::awaitable<beast::error_code> read_body(RequestParser& parser);
  net::awaitable<Next> exchange(RequestParser& parser);
  net::awaitable<std::optional<http::HttpResponse>> handle(const Handler& handler, http::HttpRequest request);
  net::awaitable<void> watch_peer();

  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  const Router& router_;
  const ServerLimits& limits_;
};

// Writes `response` (already framed) with the given protocol version; true when it was sent whole.
// `keep_alive` false adds "Connection: close" (HTTP/1.1); true adds "Connection: keep-alive" for
// HTTP/1.0. An answer to HEAD is written as its head alone, whatever framing headers it carries.
net::awaitable<bool> Http1Connection::write_response(http::HttpResponse response, unsigned version, bool keep_alive,
                                                     bool head_request) {
  beast::http::response<beast::http::string_body> message;
  message.version(version);
  message.result(response.status);
  for (auto& [name, value] : response.headers) message.insert(name, value);
  message.keep_alive(keep_alive);
  message.body() = std::move(response.body);
  beast::http::serializer<false, beast::http::string_body> serializer{message};
  serializer.split(head_request);
  while (head_request ? !serializer.is_header_done() : !serializer.is_done()) {
    stream_.expires_after(limits_.idle_timeout);
    auto [ec, written] = co_await beast::http::async_write_some(stream_, serializer, kTuple);
    if (ec) co_return false;  // peer gone, reset or timed out: nothing more can be sent
  }
  co_return true;
}

// Sends a refusal or error answer that ends the connection.
net::awaitable<void> Http1Connection::write_final(http::HttpResponse response, unsigned version, bool head_request) {
  co_await write_response(frame_response(std::move(response), head_request, wire_of(version)), version, false,
                          head_request);
}

// Ends the connection after an answer: stops sending, then discards what the client still sends
// for at most linger_timeout, so that closing with unread data (which resets the connection) does
// not destroy the answer before the client has read it.
net::awaitable<void> Http1Connection::linger_close() {
  beast::error_code ignored;
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  stream_.expires_after(limits_.linger_timeout);
  std::array<char, 16 * 1024> sink;
  for (;;) {
    auto [ec, n] = co_await stream_.async_read_some(net::buffer(sink), kTuple);
    if (ec) break;  // end of stream, reset or deadline: the client has had its chance
  }
  stream_.close();
}

// Reads the rest of the body into the parser. Each wait is bounded by idle_timeout, and the whole
// body by its deadline (ServerLimits), so that a trickle cannot stretch it. Either limit gives
// beast::error::timeout, and the stream has then closed the socket.
net::awaitable<beast::error_code> Http1Connection::read_body(RequestParser& parser) {
  const Clock::time_point started = Clock::now();
  std::uint64_t received = 0;
  // Beast reads as much as the buffer has room for: room for a large piece keeps a big body from
  // costing a wake-up per few KiB.
  if (!parser.is_done()) buffer_.reserve(buffer_.size() + kBodyReadSize);
  while (!parser.is_done()) {
    const Clock::time_point deadline = body_deadline(started, received, limits_);
    const Clock::time_point now = Clock::now();
    if (now >= deadline) co_return beast::error::timeout;
    stream_.expires_at(std::min(deadline, now + limits_.idle_timeout));
    auto [ec, n] = co_await beast::http::async_read_some(stream_, buffer_, parser, kTuple);
    if (ec) co_return ec;
    received += n;
  }
  co_return beast::error_code{};
}

// Runs the handler while watching the connection. When the client closes it (or it fails) before the
// handler is done, the handler's coroutine is cancelled (terminal), so that what it awaits, such as
// an upstream exchange, ends at once; nullopt is then returned.
net::awaitable<std::optional<http::HttpResponse>> Http1Connection::handle(const Handler& handler, http::HttpRequest request) {
  const auto ex = co_await net::this_coro::executor;
  auto [order, handler_error, response, watch_error] =
      co_await net::experimental::make_parallel_group(
          net::co_spawn(ex, run_handler(handler, std::move(request)), net::deferred),
          net::co_spawn(ex, watch_peer(), net::deferred))
          .async_wait(net::experimental::wait_for_one(), net::use_awaitable);
  if (order[0] != 0 || handler_error) co_return std::nullopt;  // run_handler itself never throws
  co_return std::move(response);
}

// Completes when the client closes the connection or it fails. Bytes the client sends meanwhile (a
// pipelined request) are kept in the buffer; the watch then only waits to be cancelled, since the
// next read belongs to the next request.
net::awaitable<void> Http1Connection::watch_peer() {
  auto [ec, n] = co_await stream_.socket().async_read_some(buffer_.prepare(kBodyReadSize), kTuple);
  if (ec) co_return;  // end of stream or a socket error; or cancelled because the handler is done
  buffer_.commit(n);
  net::steady_timer until_cancelled{co_await net::this_coro::executor, Clock::time_point::max()};
  [[maybe_unused]] auto [wait_ec] = co_await until_cancelled.async_wait(kTuple);
}

// Serves one request whose head is in `parser`, and says whether the connection can carry another.
net::awaitable<Next> Http1Connection::exchange(RequestParser& parser) {
  http::HttpRequest& request = parser.request();
  const unsigned version = static_cast<unsigned>(request.http_version);
  const bool head_request = parser.head_method();
  bool keep_alive = parser.keep_alive();
  const auto expect = http::find_header(request.headers, "expect");
  const bool expects_continue = version == 11 && expect && text::iequals_ascii(*expect, "100-continue") && !parser.is_done();

  const auto declared_length = parser.content_length();
  Admission admission =
      admit(router_, request, declared_length ? std::optional<std::uint64_t>{*declared_length} : std::nullopt);
  if (admission.handler == nullptr) {
    // Refused at the head: the body, if any, stays unread and the connection cannot be reused.
    keep_alive = keep_alive && parser.is_done();
    const bool sent = co_await write_response(
        frame_response(std::move(admission.refusal), head_request, wire_of(version)), version, keep_alive,
        head_request);
    co_return sent && keep_alive ? Next::KeepAlive : Next::Close;
  }
  if (admission.body_limit) parser.body_limit(*admission.body_limit);

  if (expects_continue) {
    beast::http::response<beast::http::empty_body> go_on{beast::http::status::continue_, 11};
    stream_.expires_after(limits_.idle_timeout);
    auto [ec, n] = co_await beast::http::async_write(stream_, go_on, kTuple);
    if (ec) co_return Next::Close;
  }

  const beast::error_code body_ec = co_await read_body(parser);
  if (body_ec == beast::error::timeout) {
    co_return Next::Close;  // stalled or too slow: the stream has closed the socket, nothing can be answered
  }
  if (body_ec == beast::http::error::body_limit) {
    co_await write_final(http::reject(413, http::rejection::kBodyTooLarge), version, head_request);
    co_return Next::Close;
  }
  if (body_ec && admission.policy == BodyPolicy::Json) {
    co_await write_final(http::reject(400, http::rejection::kBodyUnreadable), version, head_request);
    co_return Next::Close;
  }
  if (body_ec) {
    // Raw routes see the failure and answer it themselves; the connection is not reused.
    request.body_complete = false;
    keep_alive = false;
  }
  stream_.expires_never();  // no time limit while the handler runs
  // A body cut short has already shown the end of the stream: the handler answers it unwatched.
  std::optional<http::HttpResponse> response;
  if (body_ec) {
    response = co_await run_handler(*admission.handler, std::move(request));
  } else {
    response = co_await handle(*admission.handler, std::move(request));
  }
  if (!response) {
    stream_.close();  // the client went away: nobody to answer
    co_return Next::Gone;
  }
  const bool sent = co_await write_response(frame_response(std::move(*response), head_request, wire_of(version)),
                                            version, keep_alive, head_request);
  co_return sent && keep_alive ? Next::KeepAlive : Next::Close;
}

net::awaitable<void> Http1Connection::run() {
  for (;;) {
    RequestParser parser;  // a new parser for every message
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    parser.body_limit(boost::none);  // a Json route's limit is set once its head is known
    stream_.expires_after(limits_.idle_timeout);  // one deadline for the whole head
    auto [ec, n] = co_await beast::http::async_read_header(stream_, buffer_, parser, kTuple);
    if (ec == beast::http::error::end_of_stream) {
      co_return;  // the client closed between requests
    }
    if (ec == beast::http::error::header_limit) {
      co_await write_final(http::reject(431, http::rejection::kHeadTooLarge), 11, false);
      co_await linger_close();
      co_return;
    }
    if (ec == beast::http::error::partial_message) {
      co_return;  // the client closed in the middle of a head
    }
    if (ec == beast::http::error::bad_transfer_encoding && parser.unsupported_coding()) {
      co_await write_final(http::reject(501, http::rejection::kUnsupportedTransferCoding), 11, false);
      co_await linger_close();
      co_return;
    }
    if (is_parse_error(ec)) {
      // A malformed head, a target that is not a path, or framing that cannot be trusted.
      co_await write_final(http::reject(400, http::rejection::kBadRequest), 11, false);
      co_await linger_close();
      co_return;
    }
    if (ec) {
      co_return;  // timed out, reset, or another socket error
    }
    const Next next = co_await exchange(parser);
    if (next == Next::Gone) co_return;
    if (next == Next::Close) {
      co_await linger_close();
      co_return;
    }
  }
}

// True while the bytes in `buffer` could still be the start of the HTTP/2 preface.
bool may_be_http2(const beast::flat_buffer& buffer) {
  const std::string_view received{static_cast<const char*>(buffer.data().data()), buffer.size()};
  return kHttp2Preface.substr(0, std::min(received.size(), kHttp2Preface.size())) ==
         received.substr(0, std::min(received.size(), kHttp2Preface.size()));
}

}  // namespace

net::awaitable<void> serve_connection(net::ip::tcp::socket socket, std::shared_ptr<const Router> router,
                                      ServerLimits limits) {
  beast::tcp_stream stream{std::move(socket)};
  beast::flat_buffer buffer;
  while (buffer.size() < kHttp2Preface.size() && may_be_http2(buffer)) {
    stream.expires_after(limits.idle_timeout);
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kTuple);
    if (ec) co_return;  // closed, reset or silent before sending a request
    buffer.commit(n);
  }
  if (may_be_http2(buffer)) {
    stream.expires_never();
    std::string received{static_cast<const char*>(buffer.data().data()), buffer.size()};
    co_await serve_http2(stream.release_socket(), std::move(received), std::move(router), limits);
    co_return;
  }
  Http1Connection connection{stream, buffer, *router, limits};
  co_await connection.run();
}

}  // namespace velkor::server::detail
