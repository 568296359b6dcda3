#pragma once
// A small blocking HTTP/1.1 POST to 127.0.0.1, for short-lived commands that ask the running proxy one
// question and must not pay for the full HTTP client.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

namespace velkor::client {

/// The most bytes an answer's head may take (the status line, then the fields), and the most its body
/// may hold once decoded. A verdict is a few hundred bytes; an answer past either limit is no verdict.
inline constexpr std::size_t kLoopbackHeadLimit = 64 * 1024;
inline constexpr std::size_t kLoopbackBodyLimit = 1024 * 1024;

/// The answer to a loopback POST.
struct LoopbackAnswer {
  unsigned status = 0;    // the final answer's status (1xx interim answers but 101 are skipped)
  std::string body;       // decoded when chunked; meaningful only when `complete`
  bool complete = false;  // false: the body broke off (the peer closed early or failed, or its framing broke)
};

/// Why no usable answer was obtained.
enum class LoopbackError {
  Socket,    // no socket could be created
  Connect,   // the connection was refused or failed (nothing listens on the port)
  Send,      // the request could not be written in full
  Receive,   // reading failed before the answer's head was whole
  NoAnswer,  // the connection ended before an answer head, or sent bytes that are not one
  TooLarge,  // the head passed kLoopbackHeadLimit or the body kLoopbackBodyLimit
  TimedOut,  // the time limit passed before the answer was whole, its body included
};

/// POSTs `body` to http://127.0.0.1:`port``target` over a new connection, on the calling thread, and
/// reads the answer. The request is exactly:
///
///   POST <target> HTTP/1.1
///   Host: 127.0.0.1:<port>        (":<port>" left out for port 80, as a URL leaves out its default port)
///   Content-Type: <content_type>
///   Content-Length: <body size>
///
/// followed by the body. The answer is read as HTTP/1.1: interim 1xx answers (but 101) are skipped;
/// the final answer's body is empty for 1xx, 204 and 304, else framed by Transfer-Encoding with
/// "chunked" last, by Content-Length (repeats must agree), or runs to the end of the connection. A
/// head that is not HTTP/1.x, lines not ended by CRLF, an unreadable or conflicting Content-Length, or
/// Content-Length beside Transfer-Encoding make it NoAnswer. Bytes after the answer are ignored.
///
/// `limit` bounds the whole exchange (connecting, sending, the answer and its body) through one
/// deadline, checked before every read and write, so that a peer that never stops sending is cut off
/// too; a limit of zero or less times out at once. Redirects are not followed (a 3xx
/// is returned as it is). The connection is closed before returning. Memory stays within the two
/// limits above.
///
/// Returns the answer once it is whole, or once its head is read and the connection then ends or
/// breaks the framing (`complete` false); an error in every other case. Never throws except
/// std::bad_alloc. `target` and `content_type` must not hold CR or LF. Thread-safe (shares nothing).
/// Example: post_to_loopback(8081, "/intercept/command", "application/json", R"({"command":"ls"})", 5s)
/// with the proxy running gives status 200 and its JSON verdict.
[[nodiscard]] boost::system::result<LoopbackAnswer, LoopbackError> post_to_loopback(
    std::uint16_t port, std::string_view target, std::string_view content_type, std::string_view body,
    std::chrono::milliseconds limit);

}  // namespace velkor::client
