// The request and response types that every HTTP handler sees, whatever the HTTP version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/http/header_list.hpp"

namespace velkor::http {

// Header fields in the order received (or to be sent), repeated names kept as separate entries.
// Names keep the case they arrived in; compare them case-insensitively (see find_header).
// HeaderList: headers in order, repeats kept (src/net/header_list.hpp).

// One HTTP request, complete with its body, as handed to a handler.
struct HttpRequest {
  // Method token exactly as received, also a token that HTTP does not define ("BREW").
  std::string method;
  // The request target in origin-form: always starts with "/" in a request the server hands to a
  // handler, e.g. "/v1/models?limit=2". An origin-form target is kept exactly as received; an
  // absolute-form target is reduced to its path and query (see origin_form); any other form is
  // refused by the server with 400 before routing. Nothing is decoded.
  std::string target;
  // Every header in received order with repeats. For HTTP/2 the regular headers, with :authority
  // given first as a "host" header; pseudo-headers other than :authority are not included.
  HeaderList headers;
  // The whole body.
  std::string body;
  // False when reading the body failed (connection broken, malformed chunked framing); `body` then
  // holds what arrived before the failure. Only routes with BodyPolicy::Raw ever see false.
  bool body_complete = true;
  // 10, 11 (HTTP/1.0, HTTP/1.1) or 20 (HTTP/2).
  int http_version = 11;

  // The part of `target` before the first '?', or "/" when that part is empty.
  // Examples: "/v1/models?limit=2" -> "/v1/models"; "?x" -> "/". The view points into `target`
  // (or is the static "/") and is valid while `target` is unchanged.
  [[nodiscard]] std::string_view path() const;
  // The text after the first '?' (possibly empty), or nullopt when `target` has no '?'.
  // Examples: "/a?b?c" -> "b?c"; "/a?" -> ""; "/a" -> nullopt. Points into `target`.
  [[nodiscard]] std::optional<std::string_view> query() const;
};

// One HTTP answer as produced by a handler. The server owns the message framing: Content-Length,
// Transfer-Encoding and Connection entries in `headers` are replaced by the server's own (see
// http_server.hpp); every other header is sent in the order given.
struct HttpResponse {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
};

// The origin-form of a request target as received in the request line (HTTP/1.x) or `:path` (HTTP/2),
// or nullopt when the target has another form and the request is to be refused (400).
//   - origin-form, starting with "/": returned unchanged;
//   - absolute-form, "http://" or "https://" (scheme in any case) followed by a non-empty authority:
//     the text after the authority (path and query), with "/" put in front when it does not start
//     with "/". The authority is dropped: it never chooses where a request goes;
//   - anything else: authority-form ("host:443"), the asterisk form ("*", also for OPTIONS), an empty
//     target, a relative path, another scheme, an absolute-form without authority, and any target
//     holding a "#" (a fragment is never sent in a request).
// Examples: "/a?b" -> "/a?b"; "http://h:81/v1/x?q=1" -> "/v1/x?q=1"; "HTTPS://h" -> "/";
// "http://h?q" -> "/?q"; "h:443" -> nullopt; "*" -> nullopt; "@h/x" -> nullopt; "http:///x" -> nullopt;
// "/a#f" -> nullopt.
[[nodiscard]] std::optional<std::string> origin_form(std::string_view target);

// The value of the first header named `name` (ASCII case-insensitive), or nullopt. The view points
// into `headers`.
[[nodiscard]] std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

// True for a Content-Type value whose media type is application/json or application/<name>+json
// (ASCII case-insensitive, surrounding white space and any parameters ignored).
// Examples: "application/json; charset=utf-8" -> true; "application/vnd.foo+json" -> true;
// "text/plain" -> false; "application/jsonp" -> false; "application/+json" -> false.
[[nodiscard]] bool is_json_content_type(std::string_view content_type);

// A plain-text rejection: `status`, Content-Type "text/plain; charset=utf-8" and `text` as the body.
// Every standard rejection of the server goes through here (texts in rejection.hpp).
[[nodiscard]] HttpResponse reject(unsigned status, std::string_view text);

}  // namespace velkor::http
