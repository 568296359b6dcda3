// The bodies of the server's standard plain-text rejections, each spelled once. Answer with
// `reject(status, text)` (http_message.hpp).
#pragma once

#include <string_view>

namespace velkor::http::rejection {

// 405: a route's path with another method. Sent with an Allow header listing the route's methods.
inline constexpr std::string_view kMethodNotAllowed = "Method not allowed";
// 404: no route matches and the router has no fallback.
inline constexpr std::string_view kNotFound = "Not found";
// 415: a JSON route whose request does not declare a JSON content type.
inline constexpr std::string_view kNotJsonContentType =
    "Unsupported content type: expected application/json or application/*+json";
// 413: a JSON route whose body is larger than 2 MiB.
inline constexpr std::string_view kBodyTooLarge = "Request body too large: the limit is 2097152 bytes";
// 400: a JSON route whose body could not be read to its end.
inline constexpr std::string_view kBodyUnreadable = "Request body could not be read";
// 400 prefix: the body is not well-formed JSON; the JSON reader's own message follows.
inline constexpr std::string_view kMalformedJsonPrefix = "Request body is not valid JSON: ";
// 422 prefix: the body is well-formed JSON of the wrong shape; the expectation text follows
// (e.g. "struct CommandRequest").
inline constexpr std::string_view kWrongShapePrefix = "Request body has the wrong shape: ";
// 400: the request head could not be parsed, its framing is unsafe (HTTP/1.x; the connection is
// closed afterwards), or its target is not a path (HTTP/1.x and HTTP/2).
inline constexpr std::string_view kBadRequest = "Bad request";
// 501: a request body with a transfer coding other than chunked (HTTP/1.x; the connection is closed).
inline constexpr std::string_view kUnsupportedTransferCoding =
    "Transfer coding not implemented: chunked is the only one accepted";
// 503: an HTTP/2 answer refused because its connection already holds too many answer bytes that the
// client has not read.
inline constexpr std::string_view kTooManyUnsentBytes =
    "Service unavailable: too many answer bytes on this connection are still unread";
// 431: the request head is larger than the server accepts (HTTP/1.x only).
inline constexpr std::string_view kHeadTooLarge = "Request header fields too large";

}  // namespace velkor::http::rejection
