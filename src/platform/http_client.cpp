#include "src/platform/http_client.hpp"

#include "src/platform/ascii_case.hpp"
#include "src/platform/blocking_pool.hpp"
#include "src/platform/http_response_head.hpp"
#include "src/platform/parsed_url.hpp"
#include "src/platform/redirect_plan.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace velkor::platform {
namespace {

using detail::Hop;
using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
// libcurl has a 300 s connect limit of its own; this lifts it (about 24 days).
constexpr long kNoConnectLimitMs = INT_MAX;

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's one-time global set-up; its result is kept for every later request.
CURLcode global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

bool has_field(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& f) { return iequals_ascii(f.first, name); });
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
  if (!iequals_ascii(url.substr(0, 5), "http:")) return false;
  return env_set("http_proxy") || env_set("HTTP_PROXY") || env_set("all_proxy") || env_set("ALL_PROXY");
}

struct Transfer {
  detail::ResponseHeadCollector head;
  std::string body;
  bool read_body = true;
  // Set when the transfer was ended on purpose once the head was in: the body is not wanted, or the
  // answer is a redirect to follow.
  bool stopped_after_head = false;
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
SlistPtr build_header_list(const HeaderList& headers) {
  SlistPtr list;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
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

// What one request of the exchange came to.
struct HopOutcome {
  CURLcode code = CURLE_OK;
  std::string why;  // libcurl's text when code is not CURLE_OK
};

// Carries out one request of the exchange on a fresh handle, filling `transfer`.
HopOutcome perform(const Hop& hop, const ClientRequest& request, std::optional<std::chrono::milliseconds> time_left,
                   Transfer& transfer) {
  SlistPtr header_list = build_header_list(hop.headers);
  if (!header_list) return {CURLE_OUT_OF_MEMORY, "out of memory"};
  EasyPtr easy(curl_easy_init());
  if (!easy) return {CURLE_FAILED_INIT, "the HTTP library could not create a request"};
  CURL* h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};

  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, option, value);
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
  opt(CURLOPT_ERRORBUFFER, error_buffer);
  opt(CURLOPT_HTTPHEADER, header_list.get());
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
  if (set != CURLE_OK) return {set, std::string("the request could not be set up: ") + curl_easy_strerror(set)};

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK || transfer.stopped_after_head) return {};
  std::string why = curl_easy_strerror(code);
  if (error_buffer[0] != '\0') {
    why += " (";
    why += error_buffer;
    why += ")";
  }
  return {code, std::move(why)};
}

}  // namespace

void throw_exception_from_error(const ClientError& e, const boost::source_location&) {
  throw std::runtime_error(e.text);
}

ClientResult send_blocking(const ClientRequest& request) {
  using enum ClientErrorKind;
  if (global_init() != CURLE_OK) return failure(Send, request.url, "the HTTP library could not be initialised");
  auto first = detail::first_hop(request);
  if (!first) return failure(Send, request.url, first.error());
  const std::string shown = first->url;  // errors name the URL the caller asked for
  std::optional<Clock::time_point> deadline;
  if (request.timeout) deadline = Clock::now() + *request.timeout;

  Hop hop = std::move(*first);
  for (int redirects = 0;; ++redirects) {
    std::optional<std::chrono::milliseconds> time_left;
    if (deadline) {
      time_left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (time_left->count() <= 0) return failure(Send, shown, "the time limit was reached");
    }
    Transfer transfer;
    transfer.read_body = request.read_body;
    const HopOutcome outcome = perform(hop, request, time_left, transfer);
    if (outcome.code != CURLE_OK) {
      const bool body_failed = transfer.head.head_complete();
      return failure(body_failed ? Body : Send, shown, outcome.why, body_failed ? transfer.head.status() : 0);
    }
    const unsigned status = transfer.head.status();
    auto next = detail::next_hop(hop, status, transfer.head.location());
    if (!next) return failure(Send, shown, next.error());
    if (!*next) {
      ClientResponse response;
      response.status = status;
      response.headers = transfer.head.take_headers();
      response.body = std::move(transfer.body);
      return response;
    }
    if (redirects == kMaxRedirects) return failure(Send, shown, "more than 10 redirects in a row");
    hop = std::move(**next);
  }
}

net::awaitable<ClientResult> send(ClientRequest request) {
  // A named lambda: g++ 12 copies one written inside the co_await expression bitwise.
  auto exchange = [request = std::move(request)] { return send_blocking(request); };
  co_return co_await run_blocking(std::move(exchange));
}

}  // namespace velkor::platform
