#include "src/client/http_client.hpp"

#include "src/text/ascii_case.hpp"
#include "src/client/curl_library.hpp"
#include "src/client/curl_multi.hpp"
#include "src/http/http_response_head.hpp"
#include "src/client/parsed_url.hpp"
#include "src/client/redirect_plan.hpp"
#include "src/client/trust_store.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace velkor::client {
namespace {

using detail::Hop;
using detail::curl_api;
using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
// libcurl has a 300 s connect limit of its own; this lifts it (about 24 days).
constexpr long kNoConnectLimitMs = INT_MAX;

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_api()->easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_api()->slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

bool has_field(const http::HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& f) { return text::iequals_ascii(f.first, name); });
}

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t") == std::string_view::npos;
}

// Methods that carry no body unless the caller gives one.
bool is_bodiless_method(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "DELETE" || m == "OPTIONS" || m == "TRACE" || m == "CONNECT";
}

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// An HTTP proxy that does not tunnel wants the whole URL on the request line, which a verbatim target
// would replace. libcurl takes such a proxy for http:// URLs from these variables.
bool proxy_may_need_whole_url(std::string_view url) {
  if (!text::iequals_ascii(url.substr(0, 5), "http:")) return false;
  return env_set("http_proxy") || env_set("HTTP_PROXY") || env_set("all_proxy") || env_set("ALL_PROXY");
}

struct Transfer {
  http::detail::ResponseHeadCollector head;
  std::string body;
  bool read_body = true;
  // Set when the transfer was ended on purpose once the head was in: the body is not wanted, or the
  // answer is a redirect to follow.
  bool stopped_after_head = false;
  char error_buffer[CURL_ERROR_SIZE] = {};  // libcurl's detail of a failure
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) noexcept {
  const size_t n = size * count;
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    transfer.head.on_line(std::string_view(data, n));
  } catch (...) {
    return 0;  // libcurl ends the transfer with a write error
  }
  if (transfer.head.head_complete()) {
    const bool redirect = detail::is_followed_redirect(transfer.head.status()) && !transfer.head.location().empty();
    if (redirect || !transfer.read_body) {
      transfer.stopped_after_head = true;
      return 0;  // ends the transfer here; the connection is dropped
    }
  }
  return n;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) noexcept {
  const size_t n = size * count;
  try {
    static_cast<Transfer*>(user)->body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

ClientResult failure(ClientErrorKind kind, const std::string& url, std::string_view why, unsigned status = 0) {
  std::string text = kind == ClientErrorKind::Send ? "request to " : "reading the answer body from ";
  text += detail::shown_url(url);
  text += " failed: ";
  text += why;
  return ClientResult(boost::system::in_place_error, ClientError{kind, std::move(text), status});
}

// The header list handed to libcurl (fields already validated), or nullptr when out of memory.
SlistPtr build_header_list(const http::HeaderList& headers) {
  SlistPtr list;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_api()->slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : headers) {
    // libcurl reads "Name:" with nothing after it as "remove this header"; "Name;" sends it empty.
    if (!append(is_blank(value) ? name + ";" : name + ": " + value)) return nullptr;
  }
  // libcurl would add these on its own for a body (and Expect above 1 MiB): send only the caller's.
  for (const char* name : {"Content-Type", "Expect"}) {
    if (!has_field(headers, name) && !append(std::string(name) + ":")) return nullptr;
  }
  return list;
}

// The header list for a proxy: libcurl's "Proxy-Connection: Keep-Alive" left out, on the request line
// of a proxy that does not tunnel and on a CONNECT alike (a caller's own field is still sent), since
// the client adds no field of its own. nullptr when out of memory.
SlistPtr build_proxy_header_list() {
  return SlistPtr(curl_api()->slist_append(nullptr, "Proxy-Connection:"));
}

// A request of the exchange set up on a fresh handle, ready to run.
struct PreparedHop {
  EasyPtr easy;
  SlistPtr header_list;
  SlistPtr proxy_header_list;
  CURLcode code = CURLE_OK;  // not CURLE_OK: the set-up failed and `why` says how
  std::string why;
};

// Sets up one request of the exchange on a fresh handle whose callbacks fill `transfer`.
// `fresh_connection`: the request gets a connection of its own that is closed after it.
PreparedHop prepare(const Hop& hop, const ClientRequest& request, std::optional<std::chrono::milliseconds> time_left,
                    bool fresh_connection, Transfer& transfer) {
  PreparedHop prepared;
  prepared.header_list = build_header_list(hop.headers);
  prepared.proxy_header_list = build_proxy_header_list();
  if (!prepared.header_list || !prepared.proxy_header_list) return {{}, {}, {}, CURLE_OUT_OF_MEMORY, "out of memory"};
  prepared.easy.reset(curl_api()->easy_init());
  if (!prepared.easy) return {{}, {}, {}, CURLE_FAILED_INIT, "the HTTP library could not create a request"};
  CURL* h = prepared.easy.get();

  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_api()->easy_setopt(h, option, value);
  };
  opt(CURLOPT_URL, hop.url.c_str());
  // The caller's target goes on the request line byte for byte; libcurl would percent-encode the URL's path.
  if (hop.target && !proxy_may_need_whole_url(hop.url)) opt(CURLOPT_REQUEST_TARGET, hop.target->c_str());
  opt(CURLOPT_PATH_AS_IS, 1L);  // forwarded paths keep their "/../" and "/./" segments
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are planned in redirect_plan
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  opt(CURLOPT_EXPECT_100_TIMEOUT_MS, 0L);  // a caller's "Expect: 100-continue" never delays the body
  if (fresh_connection) {
    opt(CURLOPT_FRESH_CONNECT, 1L);
    opt(CURLOPT_FORBID_REUSE, 1L);
  }
  opt(CURLOPT_ERRORBUFFER, transfer.error_buffer);
  opt(CURLOPT_HTTPHEADER, prepared.header_list.get());
  opt(CURLOPT_PROXYHEADER, prepared.proxy_header_list.get());
  opt(CURLOPT_HEADERFUNCTION, &on_header_line);
  opt(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  opt(CURLOPT_WRITEFUNCTION, &on_body_bytes);
  opt(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  if (request.connect_timeout) {
    const auto ms = std::clamp<long long>(request.connect_timeout->count(), 1, INT_MAX);
    opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ms));
  } else {
    opt(CURLOPT_CONNECTTIMEOUT_MS, kNoConnectLimitMs);
  }
  if (time_left) opt(CURLOPT_TIMEOUT_MS, static_cast<long>(std::clamp<long long>(time_left->count(), 1, INT_MAX)));

  const std::string& method = hop.method;
  const bool send_body = hop.with_body && (!request.body.empty() || !is_bodiless_method(method));
  if (method == "HEAD") {
    opt(CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !send_body) {
    opt(CURLOPT_HTTPGET, 1L);
  } else {
    if (method != "POST") opt(CURLOPT_CUSTOMREQUEST, method.c_str());
    if (send_body) {
      opt(CURLOPT_POST, 1L);
      opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      opt(CURLOPT_POSTFIELDS, request.body.data());
    }
  }
  if (set == CURLE_OK) set = detail::use_shared_trust_store(h);
  if (set != CURLE_OK) {
    prepared.code = set;
    prepared.why = std::string("the request could not be set up: ") + curl_api()->easy_strerror(set);
  }
  return prepared;
}

// libcurl's text for a failed transfer, with the detail of its error buffer.
std::string describe(CURLcode code, const char* error_buffer) {
  std::string why = curl_api()->easy_strerror(code);
  if (error_buffer[0] != '\0') {
    why += " (";
    why += error_buffer;
    why += ")";
  }
  return why;
}

constexpr std::string_view kCancelled = "the request was cancelled";

// g++ 12 pairs the inlined allocation of this coroutine's frame (Asio's recycling allocator) with the
// wrong deallocation and reports -Wmismatched-new-delete; the pair is Asio's own and matches.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The whole exchange (first request, then the redirects) on `multi`.
net::awaitable<ClientResult> exchange(detail::CurlMulti& multi, ClientRequest request, bool fresh_connections) {
  using enum ClientErrorKind;
  if (detail::curl_api() == nullptr) {
    co_return failure(Send, request.url, "the HTTP library could not be loaded: " + detail::curl_load_error());
  }
  auto first = detail::first_hop(request);
  if (!first) co_return failure(Send, request.url, first.error());
  const std::string shown = first->url;  // errors name the URL the caller asked for
  std::optional<Clock::time_point> deadline;
  if (request.timeout) deadline = Clock::now() + *request.timeout;

  Hop hop = std::move(*first);
  for (int redirects = 0;; ++redirects) {
    std::optional<std::chrono::milliseconds> time_left;
    if (deadline) {
      time_left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (time_left->count() <= 0) co_return failure(Send, shown, "the time limit was reached");
    }
    // A cancellation that came between two requests: no further request starts.
    const net::cancellation_state cancel_state = co_await net::this_coro::cancellation_state;
    if (cancel_state.cancelled() != net::cancellation_type::none) co_return failure(Send, shown, kCancelled);

    auto transfer = std::make_unique<Transfer>();
    transfer->read_body = request.read_body;
    PreparedHop prepared = prepare(hop, request, time_left, fresh_connections, *transfer);
    if (prepared.code != CURLE_OK) co_return failure(Send, shown, prepared.why);
    const auto [aborted, code] = co_await multi.async_perform(prepared.easy.get(), net::as_tuple(net::use_awaitable));
    if (aborted) co_return failure(Send, shown, kCancelled);
    if (code != CURLE_OK && !transfer->stopped_after_head) {
      const bool body_failed = transfer->head.head_complete();
      co_return failure(body_failed ? Body : Send, shown, describe(code, transfer->error_buffer),
                        body_failed ? transfer->head.status() : 0);
    }
    const unsigned status = transfer->head.status();
    auto next = detail::next_hop(hop, status, transfer->head.location());
    if (!next) co_return failure(Send, shown, next.error());
    if (!*next) {
      ClientResponse response;
      response.status = status;
      response.headers = transfer->head.take_headers();
      response.body = std::move(transfer->body);
      co_return response;
    }
    if (redirects == kMaxRedirects) {
      co_return failure(Send, shown, "more than " + std::to_string(kMaxRedirects) + " redirects in a row");
    }
    hop = std::move(**next);
  }
}
#pragma GCC diagnostic pop

}  // namespace

void throw_exception_from_error(const ClientError& e, const boost::source_location&) {
  throw std::runtime_error(e.text);
}

net::awaitable<ClientResult> send(ClientRequest request) {
  detail::CurlMulti& multi = detail::shared_multi(co_await net::this_coro::executor);
  co_return co_await exchange(multi, std::move(request), true);
}

std::optional<std::string> http_library_problem() {
  if (detail::curl_api() != nullptr) return std::nullopt;
  return detail::curl_load_error();
}

Client::Client(const net::any_io_executor& executor) : multi_(std::make_unique<detail::CurlMulti>(executor)) {}

Client::~Client() = default;

net::awaitable<ClientResult> Client::send(ClientRequest request) {
  co_return co_await exchange(*multi_, std::move(request), false);
}

}  // namespace velkor::client
