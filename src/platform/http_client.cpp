#include "src/platform/http_client.hpp"

#include "src/platform/blocking_pool.hpp"
#include "src/platform/http_response_head.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace velkor::platform {
namespace {

constexpr long kMaxRedirects = 10;
// libcurl has a 300 s connect limit of its own; this lifts it (about 24 days).
constexpr long kNoConnectLimitMs = INT_MAX;

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl's one-time global set-up; its result is kept for every later request.
CURLcode global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool has_field(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& f) { return iequals(f.first, name); });
}

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t") == std::string_view::npos;
}

// The URL as error texts show it: unchanged, except that a password in it is replaced by "***".
std::string shown_url(const std::string& url) {
  if (url.find('@') == std::string::npos || url.find('\0') != std::string::npos) return url;
  UrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return url;
  char* password = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PASSWORD, &password, 0) != CURLUE_OK) return url;
  curl_free(password);
  char* rendered = nullptr;
  if (curl_url_set(u.get(), CURLUPART_PASSWORD, "***", 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_URL, &rendered, 0) != CURLUE_OK) {
    return "(URL not shown: it holds a password)";
  }
  std::string out(rendered);
  curl_free(rendered);
  return out;
}

// Empty when `url` is an absolute http(s) URL with a host; otherwise why not.
std::string url_problem(const std::string& url) {
  if (url.find('\0') != std::string::npos) return "invalid URL: it contains a NUL byte";
  UrlPtr u(curl_url());
  if (!u) return "out of memory";
  // No scheme guessing: "example.com/x" and "/x" are not absolute URLs.
  if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return std::string("invalid URL: ") + curl_url_strerror(rc);
  }
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return "invalid URL: no scheme";
  const bool http = iequals(scheme, "http") || iequals(scheme, "https");
  const std::string scheme_text(scheme);
  curl_free(scheme);
  if (!http) return "unsupported URL scheme `" + scheme_text + "`";
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return "invalid URL: no host";
  const bool empty_host = *host == '\0';
  curl_free(host);
  if (empty_host) return "invalid URL: no host";
  return {};
}

// Methods that carry no body unless the caller gives one.
bool is_bodiless_method(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "DELETE" || m == "OPTIONS" || m == "TRACE" || m == "CONNECT";
}

struct Transfer {
  detail::ResponseHeadCollector head;
  std::string body;
  bool read_body = true;
  // Set when the transfer was ended on purpose after the final head (read_body false).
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
  if (!transfer.read_body && transfer.head.final_head_complete()) {
    transfer.stopped_after_head = true;
    return 0;  // ends the transfer here: the body is not wanted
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
  text += shown_url(url);
  text += " failed: ";
  text += why;
  return ClientResult(boost::system::in_place_error, ClientError{kind, std::move(text), status});
}

// Builds the header list handed to libcurl, or nullptr with `problem` set.
SlistPtr build_header_list(const HeaderList& headers, std::string& problem) {
  SlistPtr list;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : headers) {
    if (!detail::is_http_token(name)) {
      problem = "invalid header name `" + name + "`";
      return nullptr;
    }
    if (!detail::is_sendable_field_value(value)) {
      problem = "invalid value for header `" + name + "`";
      return nullptr;
    }
    // libcurl reads "Name:" with nothing after it as "remove this header"; "Name;" sends it empty.
    const std::string line = is_blank(value) ? name + ";" : name + ": " + value;
    if (!append(line)) {
      problem = "out of memory";
      return nullptr;
    }
  }
  // libcurl would add these on its own for a body (and Expect above 1 MiB): send only the caller's.
  for (const char* name : {"Content-Type", "Expect"}) {
    if (!has_field(headers, name) && !append(std::string(name) + ":")) {
      problem = "out of memory";
      return nullptr;
    }
  }
  return list;
}

}  // namespace

void throw_exception_from_error(const ClientError& e, const boost::source_location&) {
  throw std::runtime_error(e.text);
}

ClientResult send_blocking(const ClientRequest& request) {
  using enum ClientErrorKind;
  if (global_init() != CURLE_OK) return failure(Send, request.url, "the HTTP library could not be initialised");
  if (!detail::is_http_token(request.method)) return failure(Send, request.url, "invalid method");
  if (std::string problem = url_problem(request.url); !problem.empty()) {
    return failure(Send, request.url, problem);
  }
  std::string header_problem;
  SlistPtr header_list = build_header_list(request.headers, header_problem);
  if (!header_list) return failure(Send, request.url, header_problem);

  EasyPtr easy(curl_easy_init());
  if (!easy) return failure(Send, request.url, "the HTTP library could not create a request");
  CURL* h = easy.get();
  Transfer transfer;
  transfer.read_body = request.read_body;
  char error_buffer[CURL_ERROR_SIZE] = {};

  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, option, value);
  };
  opt(CURLOPT_URL, request.url.c_str());
  opt(CURLOPT_PATH_AS_IS, 1L);  // forwarded paths keep their "/../" and "/./" segments
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  opt(CURLOPT_MAXREDIRS, kMaxRedirects);
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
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
  if (request.timeout) {
    const auto ms = std::clamp<long long>(request.timeout->count(), 1, INT_MAX);
    opt(CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
  }

  const std::string& method = request.method;
  const bool send_body = !request.body.empty() || !is_bodiless_method(method);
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
  if (set != CURLE_OK) {
    return failure(Send, request.url, std::string("the request could not be set up: ") + curl_easy_strerror(set));
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK && !transfer.stopped_after_head) {
    std::string why = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') {
      why += " (";
      why += error_buffer;
      why += ")";
    }
    const bool body_failed = code != CURLE_TOO_MANY_REDIRECTS && transfer.head.final_head_complete();
    return failure(body_failed ? Body : Send, request.url, why, body_failed ? transfer.head.status() : 0);
  }

  long status = transfer.head.status();
  if (!transfer.stopped_after_head) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  ClientResponse response;
  response.status = static_cast<unsigned>(status);
  response.headers = transfer.head.take_headers();
  response.body = std::move(transfer.body);
  return response;
}

net::awaitable<ClientResult> send(ClientRequest request) {
  // A named lambda: g++ 12 copies one written inside the co_await expression bitwise.
  auto exchange = [request = std::move(request)] { return send_blocking(request); };
  co_return co_await run_blocking(std::move(exchange));
}

}  // namespace velkor::platform
