// The HTTP server: a listening socket and the accept loop that serves a Router on it, with HTTP/1.1
// (keep-alive) and, on the same port, HTTP/2 by prior knowledge.
//
// Connection behaviour
//   - Each accepted connection is served by its own coroutine on the executor that serve()'s picker
//     chose for it (one event loop, see EventLoops); the connection, its HTTP/2 streams and its
//     handlers all run there. A connection whose first 24 bytes are the HTTP/2 client preface is
//     served as HTTP/2 (many concurrent streams, each handler its own coroutine); any other as
//     HTTP/1.x. Request bodies are read in pieces of up to 64 KiB.
//   - Cancellation: when an HTTP/1.x client closes its connection (end of stream or an error on it)
//     while a handler runs, or an HTTP/2 stream is reset or its connection ends, the handler's
//     coroutine gets terminal cancellation (its pending operation completes with
//     operation_aborted) and its answer, if any, is dropped. A stream reset before its handler
//     started starts no handler. Pipelined bytes that arrive while a handler runs are kept for the
//     next request (the close of such a connection is then seen only after the answer).
//   - Time limits (ServerLimits): a request head must arrive whole within 60 s; a body or a write
//     with no progress for 60 s ends the connection, and a body must moreover be complete by its
//     deadline: 60 s after its head, extended by one second per 1024 bytes received, so a body that
//     trickles in cannot hold a connection for ever. While a handler runs there is no time limit (an
//     upstream may take minutes).
//   - HTTP/2: each stream's body has the same deadline as an HTTP/1.x body (the stream is reset
//     with CANCEL when it passes); PING and WINDOW_UPDATE frames are not activity; a connection
//     that owes answer bytes it cannot send (the client stopped reading, or keeps its flow-control
//     window at 0) for stall_timeout is closed and its buffered answers freed; and each answer body
//     must be sent at the minimum rate of ServerLimits, or its stream is reset with CANCEL and the
//     body freed, so a client that opens its window a byte at a time cannot pin it.
//   - HTTP/2 answers held unsent are bounded per connection: an answer whose body is over 64 KiB
//     and would take the connection's unsent body bytes past max_unsent_bytes is replaced by a 503
//     refusal, unless nothing else is unsent then (one answer of any size can always go out). A
//     connection so holds at most max_unsent_bytes, or one answer, plus 64 KiB per open stream.
//   - HTTP/1.x: `Expect: 100-continue` is answered with "100 Continue" once the head is accepted; a
//     request refused at the head (405, 413, 415) gets the refusal instead and the connection is
//     closed when its body was not read. A head that cannot be parsed gets 400, a head over 32 KiB
//     431; both close the connection. So does a request target that is not a path: origin-form
//     ("/...") is served as received, absolute-form ("http://host/p?q") as its path and query, any
//     other form gets 400, as does a target holding a fragment ("#"); a Transfer-Encoding whose last
//     coding is not chunked, or any Transfer-Encoding in an HTTP/1.0 request (400); and a coding
//     applied under chunked, such as "gzip, chunked" (501 Not Implemented). A body that stalls or misses its deadline
//     ends the connection without an answer and without running the handler; a body that cannot be
//     read otherwise is a failed read (see BodyPolicy), after which the connection is closed. The
//     connection is also closed when the client asks for it.
//   - HTTP/2: a request head over 32 KiB resets its stream, and so does (in nghttp2) a `:path` that
//     is neither "/..." nor "*"; `:path` "*", or one holding a fragment ("#"), gets 400. When a stream is answered before its request
//     body ended (a refusal), the rest of the body is received and discarded.
//
// Framing of a handler's answer
//   The server owns the framing. From the handler's headers it drops Content-Length,
//   Transfer-Encoding and Connection (for HTTP/2 also Keep-Alive, Upgrade and Proxy-Connection, and
//   every name is lowercased), keeps all others in their order, and appends its own Content-Length:
//   the size of the handler's body, sent unchanged. A response that carries no body (to a HEAD
//   request, or status 1xx, 204 or 304) is sent without body bytes; for HEAD and 304 the handler's
//   own Content-Length value is kept when it gave one (a relayed upstream answer); else a HEAD
//   answer keeps the handler's Transfer-Encoding (HTTP/1.1 only; for HTTP/1.0 and HTTP/2 it has no
//   length header then) or, when it gave neither, gets the body's size. A header that cannot be
//   sent (a name that is not an HTTP token, a value with CR, LF or NUL, or longer than 65,000
//   bytes) is dropped and logged. A status outside 200..999 is answered as 500 with an empty body.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "src/server/http_router.hpp"

namespace velkor::server {

namespace net = boost::asio;

// Time limits of the server's connections; tests shorten them.
//
// | field           | default | meaning                                                                 |
// |-----------------|---------|-------------------------------------------------------------------------|
// | idle_timeout    | 60 s    | a whole HTTP/1.x request head; any one wait for body bytes or a write;   |
// |                 |         | an HTTP/2 connection with no frame and no handler running               |
// | body_grace      | 60 s    | time a body may take after its head, whatever its rate                  |
// | min_body_rate   | 1024    | bytes per second by which each received byte extends the body's        |
// |                 |         | deadline past body_grace; 0: the body must be complete within body_grace |
// | linger_timeout  | 5 s     | reading and discarding after a final HTTP/1.x answer, before closing     |
// | stall_timeout   | 60 s    | an HTTP/2 connection owing answer bytes without sending any of them     |
// | send_grace      | 60 s    | time an HTTP/2 answer body may take after it is ready, whatever its rate |
// | min_send_rate   | 1024    | bytes per second by which each answer byte sent extends the answer's    |
// |                 |         | deadline past send_grace; 0: it must be sent whole within send_grace    |
// | max_unsent_bytes| 64 MiB  | answer body bytes one HTTP/2 connection may hold unsent (see below)      |
//
// An HTTP/1.x body, and an HTTP/2 stream's body, whose head arrived at time t must be complete by
// t + body_grace + received_bytes / min_body_rate; each wait is also bounded by idle_timeout.
// Mirrored for answers: an HTTP/2 answer body ready at time t must be sent whole by
// t + send_grace + sent_bytes / min_send_rate, or its stream is reset (CANCEL) and the body freed.
struct ServerLimits {
  std::chrono::milliseconds idle_timeout{std::chrono::seconds{60}};
  std::chrono::milliseconds body_grace{std::chrono::seconds{60}};
  std::uint64_t min_body_rate = 1024;
  std::chrono::milliseconds linger_timeout{std::chrono::seconds{5}};
  std::chrono::milliseconds stall_timeout{std::chrono::seconds{60}};
  std::chrono::milliseconds send_grace{std::chrono::seconds{60}};
  std::uint64_t min_send_rate = 1024;
  std::size_t max_unsent_bytes = 64 * 1024 * 1024;
};

// Chooses the executor that serves a newly accepted connection; called on the acceptor's executor.
// EventLoops::next is the usual one. Every executor it gives must run its handlers one at a time
// (an io_context run by one thread, or a strand).
using ExecutorPicker = std::function<net::any_io_executor()>;

// Opens a listening TCP socket on `ep`: a socket of the endpoint's family, SO_REUSEADDR on, bound to
// `ep`, listening with a backlog of 128, registered with `ex`. On failure the socket is closed and
// the system error is returned; its message() is the system's text, e.g. "Address already in use".
[[nodiscard]] boost::system::result<net::ip::tcp::acceptor> open_listener(net::any_io_executor ex,
                                                                          const net::ip::tcp::endpoint& ep);

// Accepts connections on `acceptor` and serves `router` (not null) on each, until an unrecoverable
// error.
//   - Accept errors that concern one incoming connection are skipped: ECONNABORTED, ECONNRESET,
//     EPROTO, EPERM (refused by a firewall rule), EINTR, EAGAIN, and the pending network errors that
//     Linux accept(2) reports for the new connection (ENETDOWN, ENOPROTOOPT, EHOSTDOWN, ENONET,
//     EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH, ETIMEDOUT).
//   - Any other accept error (EMFILE, ENFILE, ENOBUFS, ENOMEM, ...) is logged as an ERROR event
//     "accept error: <error text>" on spdlog's default logger (the application makes
//     its own logger the default), and accepting resumes after one second.
//   - Returns only when accepting cannot go on: the acceptor is closed or the operation is cancelled
//     (operation_aborted, bad_descriptor). Connections already accepted keep being served.
// Each connection is accepted straight onto the executor `pick` gives; without `pick`, onto a new
// strand of the acceptor's executor.
// Thread-safety: the acceptor's executor may be run by many threads.
[[nodiscard]] net::awaitable<boost::system::error_code> serve(net::ip::tcp::acceptor acceptor,
                                                              std::shared_ptr<const Router> router,
                                                              ServerLimits limits = {},
                                                              ExecutorPicker pick = {});

}  // namespace velkor::server
