// HTTP/1.x connections over Boost.Beast, and the first-bytes check that hands HTTP/2 connections on.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>

#include "src/platform/http_connection.hpp"
#include "src/platform/rejection.hpp"

namespace velkor::platform::detail {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// Parses one request straight into an HttpRequest. Beast's own message container groups repeated
// fields by name; this keeps every field in the order received. The body is reserved at most 1 MiB
// up front, whatever Content-Length claims, so a huge declared length costs nothing until bytes
// arrive.
class RequestParser final : public http::basic_parser<true> {
 public:
  [[nodiscard]] HttpRequest& request() { return request_; }
  [[nodiscard]] bool head_method() const { return verb_ == http::verb::head; }

 private:
  void on_request_impl(http::verb method, beast::string_view method_text, beast::string_view target, int version,
                       beast::error_code& ec) override {
    verb_ = method;
    request_.method.assign(method_text.data(), method_text.size());
    request_.target.assign(target.data(), target.size());
    request_.http_version = version == 10 ? 10 : 11;
    ec = {};
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override { ec = {}; }
  void on_field_impl(http::field, beast::string_view name, beast::string_view value, beast::error_code& ec) override {
    request_.headers.emplace_back(std::string{name.data(), name.size()}, std::string{value.data(), value.size()});
    ec = {};
  }
  void on_header_impl(beast::error_code& ec) override { ec = {}; }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code& ec) override {
    constexpr std::uint64_t kMaxReserve = 1024 * 1024;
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

  HttpRequest request_;
  http::verb verb_ = http::verb::unknown;
};

enum class Next { KeepAlive, Close };

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Writes `response` (already framed) with the given protocol version; true when it was sent whole.
// `keep_alive` false adds "Connection: close" (HTTP/1.1); true adds "Connection: keep-alive" for
// HTTP/1.0.
net::awaitable<bool> write_response(beast::tcp_stream& stream, HttpResponse response, unsigned version,
                                    bool keep_alive) {
  http::response<http::string_body> message;
  message.version(version);
  message.result(response.status);
  for (auto& [name, value] : response.headers) message.insert(name, value);
  message.keep_alive(keep_alive);
  message.body() = std::move(response.body);
  http::serializer<false, http::string_body> serializer{message};
  while (!serializer.is_done()) {
    stream.expires_after(kIdleTimeout);
    auto [ec, written] = co_await http::async_write_some(stream, serializer, kTuple);
    if (ec) co_return false;  // peer gone, reset or timed out: nothing more can be sent
  }
  co_return true;
}

// Sends a refusal or error answer that ends the connection.
net::awaitable<void> write_final(beast::tcp_stream& stream, HttpResponse response, unsigned version,
                                 bool head_request) {
  co_await write_response(stream, frame_response(std::move(response), head_request, Wire::Http1), version, false);
}

// Ends the connection after an answer: stops sending, then discards what the client still sends
// for at most kLingerTimeout, so that closing with unread data (which resets the connection) does
// not destroy the answer before the client has read it.
net::awaitable<void> linger_close(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  stream.expires_after(kLingerTimeout);
  std::array<char, 16 * 1024> sink;
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(net::buffer(sink), kTuple);
    if (ec) break;  // end of stream, reset or deadline: the client has had its chance
  }
  stream.close();
}

// Reads the rest of the body into the parser, one bounded wait per read.
net::awaitable<beast::error_code> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                            RequestParser& parser) {
  while (!parser.is_done()) {
    stream.expires_after(kIdleTimeout);
    auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, kTuple);
    if (ec) co_return ec;
  }
  co_return beast::error_code{};
}

// Serves one request whose head is in `parser`, and says whether the connection can carry another.
net::awaitable<Next> exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                              const Router& router) {
  HttpRequest& request = parser.request();
  const unsigned version = static_cast<unsigned>(request.http_version);
  const bool head_request = parser.head_method();
  bool keep_alive = parser.keep_alive();
  const auto expect = find_header(request.headers, "expect");
  const bool expects_continue = version == 11 && expect && iequals(*expect, "100-continue") && !parser.is_done();

  const auto declared_length = parser.content_length();
  Admission admission =
      admit(router, request, declared_length ? std::optional<std::uint64_t>{*declared_length} : std::nullopt);
  if (admission.handler == nullptr) {
    // Refused at the head: the body, if any, stays unread and the connection cannot be reused.
    keep_alive = keep_alive && parser.is_done();
    const bool sent = co_await write_response(
        stream, frame_response(std::move(admission.refusal), head_request, Wire::Http1), version, keep_alive);
    co_return sent && keep_alive ? Next::KeepAlive : Next::Close;
  }
  if (admission.body_limit) parser.body_limit(*admission.body_limit);

  if (expects_continue) {
    http::response<http::empty_body> go_on{http::status::continue_, 11};
    stream.expires_after(kIdleTimeout);
    auto [ec, n] = co_await http::async_write(stream, go_on, kTuple);
    if (ec) co_return Next::Close;
  }

  const beast::error_code body_ec = co_await read_body(stream, buffer, parser);
  if (body_ec == http::error::body_limit) {
    co_await write_final(stream, reject(413, rejection::kBodyTooLarge), version, head_request);
    co_return Next::Close;
  }
  if (body_ec && admission.policy == BodyPolicy::Json) {
    co_await write_final(stream, reject(400, rejection::kBodyUnreadable), version, head_request);
    co_return Next::Close;
  }
  if (body_ec) {
    // Raw routes see the failure and answer it themselves; the connection is not reused.
    request.body_complete = false;
    keep_alive = false;
  }
  stream.expires_never();  // no time limit while the handler runs
  HttpResponse response = co_await run_handler(*admission.handler, std::move(request));
  const bool sent = co_await write_response(
      stream, frame_response(std::move(response), head_request, Wire::Http1), version, keep_alive);
  co_return sent && keep_alive ? Next::KeepAlive : Next::Close;
}

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == beast::error_code{http::error::bad_method}.category();
}

// Serves HTTP/1.x requests on `stream` until the connection ends. `buffer` holds bytes already read.
net::awaitable<void> serve_http1(beast::tcp_stream& stream, beast::flat_buffer& buffer, const Router& router) {
  for (;;) {
    RequestParser parser;  // a new parser for every message
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    parser.body_limit(boost::none);  // a Json route's limit is set once its head is known
    stream.expires_after(kIdleTimeout);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    if (ec == http::error::end_of_stream) {
      co_return;  // the client closed between requests
    }
    if (ec == http::error::header_limit) {
      co_await write_final(stream, reject(431, rejection::kHeadTooLarge), 11, false);
      co_await linger_close(stream);
      co_return;
    }
    if (ec == http::error::partial_message) {
      co_return;  // the client closed in the middle of a head
    }
    if (is_parse_error(ec)) {
      co_await write_final(stream, reject(400, rejection::kBadRequest), 11, false);
      co_await linger_close(stream);
      co_return;
    }
    if (ec) {
      co_return;  // timed out, reset, or another socket error
    }
    const Next next = co_await exchange(stream, buffer, parser, router);
    if (next == Next::Close) {
      co_await linger_close(stream);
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
                                      net::any_io_executor handler_ex) {
  beast::tcp_stream stream{std::move(socket)};
  beast::flat_buffer buffer;
  while (buffer.size() < kHttp2Preface.size() && may_be_http2(buffer)) {
    stream.expires_after(kIdleTimeout);
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kTuple);
    if (ec) co_return;  // closed, reset or silent before sending a request
    buffer.commit(n);
  }
  if (may_be_http2(buffer)) {
    stream.expires_never();
    std::string received{static_cast<const char*>(buffer.data().data()), buffer.size()};
    co_await serve_http2(stream.release_socket(), std::move(received), std::move(router), std::move(handler_ex));
    co_return;
  }
  co_await serve_http1(stream, buffer, *router);
}

}  // namespace velkor::platform::detail
