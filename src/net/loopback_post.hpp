#pragma once
// A small blocking HTTP/1.1 POST to 127.0.0.1, for short-lived commands that ask the running proxy one
// question and must not pay for the full HTTP client.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

namespace velkor::platform {

/// The answer to a loopback POST.
struct LoopbackAnswer {
  unsigned status = 0;  // the final answer's status (1xx interim answers are skipped)
  std::string body;     // decoded when chunked; what arrived of it when `complete` is false
  bool complete = false;  // false: the body broke off (early close, time limit, broken framing)
};

/// Why no answer head was obtained.
enum class LoopbackError {
  Socket,      // no socket could be created
  Connect,     // the connection was refused or failed (nothing listens on the port)
  Send,        // the request could not be written in full
  Receive,     // reading failed before the answer's head was whole
  NoAnswer,    // the connection ended before an answer head, or sent bytes that are not one
  TimedOut,    // the time limit passed before the answer's head was whole
};

/// POSTs `body` to http://127.0.0.1:`port``target` over a new connection, on the calling thread, and
/// reads the answer (framing as for Http1AnswerReader). The request is exactly:
///
///   POST <target> HTTP/1.1
///   Host: 127.0.0.1:<port>        (":<port>" left out for port 80, as a URL leaves out its default port)
///   Content-Type: <content_type>
///   Content-Length: <body size>
///
/// followed by the body. `limit` bounds the whole exchange (connecting, sending, the answer and its
/// body) through one deadline; a limit of zero or less allows only what is ready at once. Redirects are
/// not followed (a 3xx is returned as it is). The connection is closed before returning.
///
/// Returns the answer as soon as its head is read, with `complete` telling whether its body is whole;
/// an error when no answer head arrived. Never throws except std::bad_alloc. `target` and
/// `content_type` must not hold CR or LF. Thread-safe (shares nothing).
/// Example: post_to_loopback(8081, "/intercept/command", "application/json", R"({"command":"ls"})", 5s)
/// with the proxy running gives status 200 and its JSON verdict.
[[nodiscard]] boost::system::result<LoopbackAnswer, LoopbackError> post_to_loopback(
    std::uint16_t port, std::string_view target, std::string_view content_type, std::string_view body,
    std::chrono::milliseconds limit);

}  // namespace velkor::platform
