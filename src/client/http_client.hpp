#pragma once
// The HTTP client: one request, one fresh libcurl handle, run on libcurl's multi interface by the
// awaiting coroutine's own event loop (no thread waits on the network).
//
// Settings every request gets (libcurl's defaults unless said otherwise):
//
//   setting                  | value
//   -------------------------|-------------------------------------------------------------------------
//   redirects                | 300, 301, 302, 303, 307 and 308 with a Location are followed, at most 10
//                            | in a row (an 11th is a Send error), to http and https URLs only; methods
//                            | and bodies as RFC 9110 §15.4 says (301/302: POST becomes GET without body;
//                            | 303: all but HEAD become GET without body; else kept); credential headers
//                            | are not sent to another origin (detail::next_hop in redirect_plan.hpp)
//   decompression            | none: the body and Content-Encoding arrive as the server sent them
//   Accept                   | "*/*" added when the request has no Accept header
//   other added headers      | Host and the body framing only (no User-Agent, no Content-Type, no Expect,
//                            | no Proxy-Connection, also not to a proxy)
//   Expect: 100-continue     | sent when the caller gives it, but the body follows at once: no wait for
//                            | the interim answer
//   proxies                  | from the environment (http_proxy, https_proxy, no_proxy, ...)
//   TLS                      | verified against the system's trust store, read once per process
//                            | (SSL_CERT_FILE and SSL_CERT_DIR name other ones; see trust_store.hpp)
//   HTTP version             | HTTP/2 when a TLS server offers it, else HTTP/1.1
//   schemes                  | http and https only (also for redirects)
//   URL path                 | sent as given: dot segments ("/../", "/./") are not removed
//   HEAD                     | the answer's fields as sent (Content-Length, Transfer-Encoding kept), no body
//   time limit               | none, unless ClientRequest::timeout is set
//   connect time limit       | none, unless ClientRequest::connect_timeout is set
//   answer body              | read to its end, unless ClientRequest::read_body is false
//   connections              | send(): never shared between requests, nor between the requests of a
//                            | redirect chain; Client::send(): kept open and reused by the same Client
//   cancellation             | the awaiting coroutine's cancellation slot (terminal, partial or total):
//                            | the transfer ends at once, its connection is closed, and the result is a
//                            | Send error whose text ends in "the request was cancelled"

#include "src/http/header_list.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace velkor::client {

namespace net = boost::asio;

// Which redirects a request follows.
enum class RedirectReach {
  // Every redirect of the settings table above.
  AnyOrigin,
  // Only those to the request's own origin, or from http to https on the same host with the default
  // ports (80 to 443), with every header kept. A redirect to any other origin is not followed: the
  // exchange ends with that redirect answer (see unfollowed_redirect_origin in redirect_plan.hpp).
  SameOrigin,
};

// One outgoing request.
struct ClientRequest {
  // Request method, sent as given (case-sensitive). Any HTTP token is accepted, also one that HTTP does
  // not define. A body is sent when `body` is non-empty, or when it is empty and the method is neither
  // GET, HEAD, DELETE, OPTIONS, TRACE nor CONNECT (so a POST with an empty body carries
  // "Content-Length: 0"). HEAD never sends a body.
  std::string method = "GET";
  // Absolute http:// or https:// URL with a host. Anything else is a Send error.
  std::string url;
  // When set, the request target sent on the request line byte for byte, in place of the path and query
  // of `url` (which then only names scheme, userinfo, host and port): nothing is percent-encoded or
  // normalised, and no byte of it can change where the request goes. It must start with "/" and hold
  // no control character, space or DEL, else the request is a Send error. Redirects send the path and
  // query of the Location instead. Through an HTTP proxy that does not tunnel (an http:// URL with
  // http_proxy or all_proxy set) the target goes inside the whole URL, where the URL parser
  // percent-encodes bytes above 0x7F.
  // Example: url "http://127.0.0.1:9", target "/caf\xC3\xA9?q=1" sends "GET /caf\xC3\xA9?q=1".
  std::optional<std::string> target;
  // Sent in this order after libcurl's own request line; never merged; values unchanged (an empty
  // value is sent as an empty value). Names must be HTTP tokens and values must not contain a control
  // character other than HTAB (bytes 0x00-0x08, 0x0A-0x1F, 0x7F), else the request is a Send error
  // and nothing is sent. Host, Content-Length and Transfer-Encoding given here
  // replace the ones the client would set, so callers normally leave them out.
  http::HeaderList headers;
  // Body bytes, sent unchanged.
  std::string body;
  // Limit for the whole exchange (connect, send, answer head and body). None: no limit at all. A
  // zero or negative limit counts as 1 ms.
  std::optional<std::chrono::milliseconds> timeout;
  // Limit for connecting to the server (name resolution, TCP and TLS handshakes). None: no limit. A
  // zero or negative limit counts as 1 ms. Reaching it is a Send error.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // False: the exchange ends as soon as the head of the final answer has arrived. The status and header
  // fields are returned with an empty body; the body is not read and the connection is dropped, so a
  // body that stalls or breaks off after the head is no error.
  bool read_body = true;
  // Which redirects are followed.
  RedirectReach redirects = RedirectReach::AnyOrigin;
};

// The answer at the end of the redirect chain.
struct ClientResponse {
  unsigned status = 0;
  // Header fields of the final answer only (not of redirects or 1xx interim answers), in the order
  // received, repeats kept, names as received (HTTP/2 answers have lower-case names). Trailer fields
  // are not included.
  http::HeaderList headers;
  std::string body;  // bytes as received; never decompressed
};

enum class ClientErrorKind {
  // Nothing usable came back: invalid URL, target, method or header, name resolution, connection
  // refused or reset, TLS failure, time limit reached before the answer head, more than 10 redirects,
  // a redirect whose Location is no URL or names another scheme than http or https.
  Send,
  // The head of the final answer arrived but its body could not be read to its end (connection
  // closed early, time limit reached during the body).
  Body,
};

struct ClientError {
  ClientErrorKind kind;
  // Human-readable cause that names the URL (its password, if any, replaced by "***"), e.g.
  // "request to http://127.0.0.1:9/ failed: Couldn't connect to server (Failed to connect to ...)".
  std::string text;
  // For Body: the status code of the answer whose body broke off (callers that judge an answer by its
  // status alone can still use it). 0 for Send.
  unsigned status = 0;
};

// Lets boost::system::result<T, ClientError>::value() throw: std::runtime_error with the text.
[[noreturn]] void throw_exception_from_error(const ClientError& e, const boost::source_location& loc);

using ClientResult = boost::system::result<ClientResponse, ClientError>;

// Sends `request` and resumes the awaiting coroutine with the final answer (any status, 4xx and 5xx
// included) or the error. The transfer runs on the multi handle that the coroutine's execution context
// shares among such requests, each on a connection of its own. Never throws except std::bad_alloc.
// Cancelling the awaiting coroutine ends the exchange with a Send error (see the table above); a
// coroutine cancelled before it awaits send() gets operation_aborted thrown at the co_await, as at any
// other co_await of a cancelled coroutine.
// Build the request in a named variable and move it in: g++ 12 copies a braced ClientRequest{...}
// written inside the co_await expression bitwise, and its strings are then freed twice.
//   ClientRequest request;
//   request.url = url;
//   auto result = co_await send(std::move(request));
// Thread-safety: requests are independent; any number may run at once, on any number of contexts.
[[nodiscard]] net::awaitable<ClientResult> send(ClientRequest request);

// Loads the HTTP library (libcurl, loaded on first use rather than at process start) and returns why
// it cannot be used, e.g. "libcurl.so.4: cannot open shared object file: No such file or directory",
// or nullopt when it can. Every request fails with a Send error naming that cause when it cannot.
// Thread-safe.
[[nodiscard]] std::optional<std::string> http_library_problem();

namespace detail {
class CurlMulti;
}

// A client that keeps its connections: the requests sent through it run on a multi handle of its own
// and may reuse a connection an earlier request of the same Client left open (never one of another
// Client or of send()). Its transfers never wait behind those of other clients.
//
// Lifetime: construct it with an executor of the context that runs the coroutines awaiting its
// send(), and destroy it before that context. Destroying it ends its transfers still running, which
// then complete with the cancellation's Send error.
// Thread-safety: send() may be called from several coroutines of that context at once.
class Client {
 public:
  explicit Client(const net::any_io_executor& executor);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // As send(), except that connections are kept and reused.
  [[nodiscard]] net::awaitable<ClientResult> send(ClientRequest request);

 private:
  std::unique_ptr<detail::CurlMulti> multi_;
};

}  // namespace velkor::client
