// What the HTTP/1.1 server tests share: a recorder of the requests that reached a handler, the
// router and server they are served with, and request builders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "src/server/http_server.hpp"
#include "tests/server/http_test_support.hpp"

namespace velkor::server::test {

// Keeps a copy of every request that reached a handler. Thread-safe.
class Recorder {
 public:
  void add(const http::HttpRequest& request) {
    std::lock_guard lock{mutex_};
    requests_.push_back(request);
  }
  std::size_t count() {
    std::lock_guard lock{mutex_};
    return requests_.size();
  }
  // The last request recorded, or an empty one.
  http::HttpRequest last() {
    std::lock_guard lock{mutex_};
    return requests_.empty() ? http::HttpRequest{} : requests_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<http::HttpRequest> requests_;
};

// POST /echo (JSON) answers the body's size; the fallback answers according to the path:
//   /throw    the handler throws
//   /framing  an answer with framing headers of its own, which the server must replace
//   HEAD /chunked  a HEAD answer with Transfer-Encoding: chunked; any other HEAD: Content-Length 42
//   else      "fallback <method> <body>" (500 when the body could not be read)
inline std::shared_ptr<const Router> make_router(const std::shared_ptr<Recorder>& recorder) {
  auto router = std::make_shared<Router>();
  router->route("POST", "/echo", BodyPolicy::Json, [recorder](http::HttpRequest request) -> net::awaitable<http::HttpResponse> {
    recorder->add(request);
    co_return http::HttpResponse{200, {{"Content-Type", "text/plain"}}, std::to_string(request.body.size())};
  });
  router->fallback([recorder](http::HttpRequest request) -> net::awaitable<http::HttpResponse> {
    recorder->add(request);
    if (!request.body_complete) co_return http::HttpResponse{500, {}, {}};
    if (request.path() == "/throw") throw std::runtime_error("handler exploded");
    if (request.path() == "/framing") {
      co_return http::HttpResponse{200,
                             {{"Content-Length", "999"},
                              {"Transfer-Encoding", "chunked"},
                              {"X-Up", "1"},
                              {"Connection", "close"},
                              {"Set-Cookie", "a=1"},
                              {"Set-Cookie", "b=2"}},
                             "hello"};
    }
    if (request.method == "HEAD" && request.path() == "/chunked") {
      co_return http::HttpResponse{200, {{"Transfer-Encoding", "chunked"}, {"X-Up", "1"}}, {}};
    }
    if (request.method == "HEAD") co_return http::HttpResponse{200, {{"Content-Length", "42"}}, {}};
    co_return http::HttpResponse{200, {}, "fallback " + request.method + " " + request.body};
  });
  return router;
}

// A test with a server of make_router on two loops, and the recorder of its handlers.
class RecordingServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  TestServer server_{make_router(recorder_)};
};

// An HTTP/1.1 request with a Content-Length body; no Content-Type when `content_type` is empty.
inline std::string request_with_body(std::string_view method, std::string_view target, std::string_view content_type,
                                     std::string_view body) {
  std::string request = std::string{method} + " " + std::string{target} + " HTTP/1.1\r\nHost: test\r\n";
  if (!content_type.empty()) request += "Content-Type: " + std::string{content_type} + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  return request;
}

// `body` in chunked framing, in chunks of 64 KiB, with the last chunk.
inline std::string chunked(std::string_view body) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += 65536) {
    const std::string_view piece = body.substr(at, 65536);
    std::ostringstream size;
    size << std::hex << piece.size();
    out += size.str() + "\r\n" + std::string{piece} + "\r\n";
  }
  return out + "0\r\n\r\n";
}

}  // namespace velkor::server::test
