// Request admission, handler invocation and answer framing shared by HTTP/1.x and HTTP/2.
#include <boost/asio/this_coro.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <exception>

#include "src/server/http_connection.hpp"
#include "src/http/rejection.hpp"
#include "src/text/ascii_case.hpp"

namespace velkor::server::detail {
namespace {

// Accepts exactly the token characters: ASCII letters, digits and the fifteen listed symbols, so a
// space, a colon or any non-ASCII byte fails.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view{"!#$%&'*+-.^_`|~"}.find(c) != std::string_view::npos;
}

// Headers longer than this cannot be written by the HTTP/1.x layer; the same bound is used for HTTP/2.
constexpr std::size_t kMaxFieldBytes = 65'000;

// A header can be sent only when its name is a non-empty token, both name and value fit in
// kMaxFieldBytes, and the value holds no CR, LF or NUL, any of which would break or end the header
// line.
bool can_send(const std::pair<std::string, std::string>& header) {
  const auto& [name, value] = header;
  if (name.empty() || name.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) return false;
  if (!std::all_of(name.begin(), name.end(), is_token_char)) return false;
  // The explicit length 3 keeps the NUL in the set; a view built from the literal alone would stop
  // before it.
  return value.find_first_of(std::string_view{"\r\n\0", 3}) == std::string::npos;
}

// Header names the server never takes from a handler: it frames the message itself.
constexpr std::array<std::string_view, 3> kFramingHeaders = {"content-length", "transfer-encoding", "connection"};
// Connection-specific headers that HTTP/2 forbids in addition.
constexpr std::array<std::string_view, 3> kHttp2Forbidden = {"keep-alive", "upgrade", "proxy-connection"};

// Compares without regard to ASCII case, so "Keep-Alive" matches "keep-alive".
bool is_one_of(std::string_view name, const auto& names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return text::iequals_ascii(name, n); });
}

// An empty string does not count as digits, so an empty Content-Length value is discarded.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void log_handler_failure(std::string_view what) { server_logger()->error("handler failed: {}", what); }

// start + grace, plus one second per `rate` bytes moved (none when `rate` is 0).
std::chrono::steady_clock::time_point rate_deadline(std::chrono::steady_clock::time_point start, std::uint64_t moved,
                                                   std::chrono::milliseconds grace, std::uint64_t rate) {
  // Whole rate units and the remainder are converted separately, which keeps the products small;
  // e.g. moved 2500, rate 1000: 2 * 1000 + 500 * 1000 / 1000 = 2500 ms. A rate of 0 earns nothing,
  // so the deadline is start + grace.
  const std::chrono::milliseconds earned{rate == 0 ? 0 : moved / rate * 1000 + moved % rate * 1000 / rate};
  return start + grace + earned;
}

}  // namespace

std::shared_ptr<spdlog::logger> server_logger() { return spdlog::default_logger(); }

Admission admit(const Router& router, const http::HttpRequest& request, std::optional<std::uint64_t> content_length) {
  RouteMatch match = router.resolve(request.method, request.path());
  // The router's 405 (with Allow) or 404 is passed on unchanged as the refusal.
  if (match.handler == nullptr) return Admission{nullptr, BodyPolicy::Raw, std::nullopt, std::move(match.rejection)};
  Admission admission{match.handler, match.policy, std::nullopt, {}};
  if (match.policy == BodyPolicy::Json) {
    const auto content_type = http::find_header(request.headers, "content-type");
    // A missing Content-Type and a non-JSON one are both refused with 415, and this is checked
    // before the length, so a request that is both oversized and not JSON gets 415.
    if (!content_type || !http::is_json_content_type(*content_type)) {
      return Admission{nullptr, BodyPolicy::Json, std::nullopt, http::reject(415, http::rejection::kNotJsonContentType)};
    }
    // Without a Content-Length only body_limit is set here, and the size check is left to whoever
    // reads the body.
    if (content_length && *content_length > kJsonBodyLimit) {
      return Admission{nullptr, BodyPolicy::Json, std::nullopt, http::reject(413, http::rejection::kBodyTooLarge)};
    }
    admission.body_limit = kJsonBodyLimit;
  }
  return admission;
}

net::awaitable<http::HttpResponse> run_handler(const Handler& handler, http::HttpRequest request) {
  std::string failure;
  try {
    // A handler that returns normally is answered as is; only an exception reaches the code below.
    co_return co_await handler(std::move(request));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  // The cancellation state is read outside the catch blocks because co_await is not allowed inside
  // a handler block.
  const net::cancellation_state cancellation = co_await net::this_coro::cancellation_state;
  if (cancellation.cancelled() != net::cancellation_type::none) {
    server_logger()->debug("handler cancelled, the client went away: {}", failure);
  } else {
    log_handler_failure(failure);
  }
  // A bare 500 with no headers and no body; framing is added later by frame_response.
  co_return http::HttpResponse{500, {}, {}};
}

std::chrono::steady_clock::time_point body_deadline(std::chrono::steady_clock::time_point head_at,
                                                   std::uint64_t received, const ServerLimits& limits) {
  return rate_deadline(head_at, received, limits.body_grace, limits.min_body_rate);
}

std::chrono::steady_clock::time_point answer_deadline(std::chrono::steady_clock::time_point ready_at,
                                                     std::uint64_t sent, const ServerLimits& limits) {
  return rate_deadline(ready_at, sent, limits.send_grace, limits.min_send_rate);
}

http::HttpResponse frame_response(http::HttpResponse response, bool head_request, Wire wire) {
  if (response.status < 200 || response.status > 999) {
    server_logger()->error("handler answered with invalid status {}", response.status);
    // The bare 500 is in range, so this recursion goes only one level deep.
    return frame_response(http::HttpResponse{500, {}, {}}, head_request, wire);
  }
  std::optional<std::string> own_length;  // the handler's Content-Length value, when valid
  http::HeaderList own_coding;                   // the handler's Transfer-Encoding headers
  http::HeaderList headers;
  headers.reserve(response.headers.size() + 1);
  std::size_t dropped = 0;
  for (auto& header : response.headers) {
    if (text::iequals_ascii(header.first, "content-length")) {
      // Only the first all-digit Content-Length is kept, so a later duplicate or a value like
      // "12abc" is ignored; it is used only for 304 and HEAD answers.
      if (!own_length && all_digits(header.second)) own_length = header.second;
      continue;
    }
    if (text::iequals_ascii(header.first, "transfer-encoding")) {
      // Transfer-Encoding is kept aside and is put back only for HEAD answers on HTTP/1.1.
      if (can_send(header)) own_coding.push_back(std::move(header));
      continue;
    }
    if (is_one_of(header.first, kFramingHeaders)) continue;
    if (wire == Wire::Http2 && is_one_of(header.first, kHttp2Forbidden)) continue;
    if (!can_send(header)) {
      ++dropped;
      continue;
    }
    if (wire == Wire::Http2) std::transform(header.first.begin(), header.first.end(), header.first.begin(), text::ascii_lower);
    headers.push_back(std::move(header));
  }
  if (dropped > 0) server_logger()->warn("dropped {} response header(s) that cannot be sent", dropped);

  const std::string length_name = wire == Wire::Http2 ? "content-length" : "Content-Length";
  const unsigned status = response.status;
  // A 204 gets neither a body nor a Content-Length.
  if (status == 204) {
    response.body.clear();
  } else if (status == 304 || head_request) {
    // A relayed answer to HEAD keeps the upstream's framing: its length, or else its transfer
    // coding (a chunked answer has no length to tell). Only an answer with neither gets a length.
    std::optional<std::string> length = own_length;
    // Example: HEAD with Transfer-Encoding: chunked and no Content-Length keeps the coding on
    // Http11, but on Http2 or Http10 it is sent with neither header.
    const bool coded = !length && head_request && !own_coding.empty();
    if (coded && wire == Wire::Http11) headers.insert(headers.end(), own_coding.begin(), own_coding.end());
    // A HEAD answer with neither header gets the length of the body the handler built (120 bytes
    // gives Content-Length: 120) before the body is cleared; a 304 gets a length only if the
    // handler gave one.
    if (!length && !coded && head_request && status != 304) length = std::to_string(response.body.size());
    if (length) headers.emplace_back(length_name, std::move(*length));
    response.body.clear();
  } else {
    // Every other status gets the real body size, and the handler's own Content-Length is ignored.
    headers.emplace_back(length_name, std::to_string(response.body.size()));
  }
  return http::HttpResponse{status, std::move(headers), std::move(response.body)};
}

}  // namespace velkor::server::detail
