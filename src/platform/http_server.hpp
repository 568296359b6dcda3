// The HTTP server: a listening socket and the accept loop that serves a Router on it, with HTTP/1.1
// (keep-alive) and, on the same port, HTTP/2 by prior knowledge.
//
// Connection behaviour
//   - Each accepted connection is served by its own coroutine, on its own strand of the acceptor's
//     executor. A connection whose first 24 bytes are the HTTP/2 client preface is served as HTTP/2
//     (many concurrent streams, each handler its own coroutine); any other as HTTP/1.x.
//   - Timeouts: a connection waiting for a request head, a body or a write is closed after 60 s
//     without progress. While a handler runs there is no time limit (an upstream may take minutes).
//   - HTTP/1.x: `Expect: 100-continue` is answered with "100 Continue" once the head is accepted; a
//     request refused at the head (405, 413, 415) gets the refusal instead and the connection is
//     closed when its body was not read. A head that cannot be parsed gets 400, a head over 32 KiB
//     431; both close the connection. The connection is also closed after a body that could not be
//     read, and when the client asks for it.
//   - HTTP/2: a request head over 32 KiB resets its stream. When a stream is answered before its
//     request body ended (a refusal), the rest of the body is received and discarded.
//
// Framing of a handler's answer
//   The server owns the framing. From the handler's headers it drops Content-Length,
//   Transfer-Encoding and Connection (for HTTP/2 also Keep-Alive, Upgrade and Proxy-Connection, and
//   every name is lowercased), keeps all others in their order, and appends its own Content-Length:
//   the size of the handler's body, sent unchanged. A response that carries no body (to a HEAD
//   request, or status 1xx, 204 or 304) is sent without body bytes; for HEAD and 304 the handler's
//   own Content-Length value is kept when it gave one (a relayed upstream answer), else HEAD gets
//   the body's size. A header that cannot be sent (a name that is not an HTTP token, a value with
//   CR, LF or NUL, or longer than 65,000 bytes) is dropped and logged. A status outside 200..999 is
//   answered as 500 with an empty body.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include <memory>

#include "src/platform/http_router.hpp"

namespace velkor::platform {

namespace net = boost::asio;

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
//     "accept error: <error text>" on the spdlog logger "proxy" (the default logger when none is
//     registered), and accepting resumes after one second.
//   - Returns only when accepting cannot go on: the acceptor is closed or the operation is cancelled
//     (operation_aborted, bad_descriptor). Connections already accepted keep being served.
// Thread-safety: the acceptor's executor may be run by many threads.
[[nodiscard]] net::awaitable<boost::system::error_code> serve(net::ip::tcp::acceptor acceptor,
                                                              std::shared_ptr<const Router> router);

}  // namespace velkor::platform
