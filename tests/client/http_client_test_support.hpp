#pragma once
// Loopback servers and helpers for the HTTP client's tests: a scripted HTTP/1.1 server that records
// what it received, and one that never answers.

#include "src/client/http_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velkor::client::client_test {

using tcp = net::ip::tcp;

// One request as the test server read it.
struct Received {
  std::string method;
  std::string target;
  http::HeaderList headers;
  std::string body;
};

// What the test server does with a request: write `bytes` (a whole raw answer, or only part of one),
// then close the connection or keep it for the next request; with `hang`, write nothing at all.
struct Reply {
  std::string bytes;
  bool close = false;
  bool hang = false;
};

// A minimal HTTP/1.1 server on 127.0.0.1 (port chosen by the system) running on its own thread.
// Request bodies are read by Content-Length only, which is all the client under test sends.
class TestServer {
 public:
  // With `answer_continue` false, a request with "Expect: 100-continue" gets no interim answer.
  explicit TestServer(std::function<Reply(const Received&)> respond, bool answer_continue = true)
      : respond_(std::move(respond)),
        answer_continue_(answer_continue),
        acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    net::co_spawn(io_, accept_loop(), net::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TestServer() {
    io_.stop();
    thread_.join();
  }

  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }
  [[nodiscard]] std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Connections accepted so far.
  [[nodiscard]] int connections() const { return connections_.load(); }

 private:
  net::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor_.async_accept(net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return;
      ++connections_;
      net::co_spawn(io_, serve(std::move(socket)), net::detached);
    }
  }

  net::awaitable<void> serve(tcp::socket socket) {
    std::string buffer;
    boost::system::error_code ec;
    for (;;) {
      const std::size_t head_size =
          co_await net::async_read_until(socket, net::dynamic_buffer(buffer), "\r\n\r\n",
                                         net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return;
      Received request = parse_head(std::string_view(buffer).substr(0, head_size - 2));
      buffer.erase(0, head_size);
      std::size_t length = 0;
      for (const auto& [name, value] : request.headers) {
        if (strcasecmp(name.c_str(), "content-length") == 0) length = std::stoul(value);
        if (strcasecmp(name.c_str(), "expect") == 0 && answer_continue_) {
          co_await net::async_write(socket, net::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")),
                                    net::redirect_error(net::use_awaitable, ec));
          if (ec) co_return;
        }
      }
      if (buffer.size() < length) {
        co_await net::async_read(socket, net::dynamic_buffer(buffer), net::transfer_exactly(length - buffer.size()),
                                 net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return;
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      const Reply reply = respond_(request);
      {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(request));
      }
      if (reply.hang) continue;  // answer nothing; the next read ends when the client gives up
      co_await net::async_write(socket, net::buffer(reply.bytes), net::redirect_error(net::use_awaitable, ec));
      if (ec || reply.close) co_return;
    }
  }

  static Received parse_head(std::string_view head) {
    Received r;
    std::size_t line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const std::size_t sp1 = request_line.find(' ');
    const std::size_t sp2 = request_line.rfind(' ');
    r.method = request_line.substr(0, sp1);
    r.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string_view line = head.substr(start, line_end - start);
      const std::size_t colon = line.find(':');
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return r;
  }

  std::function<Reply(const Received&)> respond_;
  bool answer_continue_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::atomic<int> connections_{0};
};

// A server on 127.0.0.1 that accepts connections, reads whatever arrives and never answers. It counts
// the connections on which bytes arrived and those the client closed.
class SilentServer {
 public:
  SilentServer() : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    net::co_spawn(io_, accept_loop(), net::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentServer() {
    io_.stop();
    thread_.join();
  }
  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }
  // Wait until `count` connections have sent bytes, or have been closed by the client; false when
  // that does not happen within `limit`.
  bool wait_for_requests(int count, std::chrono::seconds limit) { return wait(requests_, count, limit); }
  bool wait_for_closed(int count, std::chrono::seconds limit) { return wait(closed_, count, limit); }

 private:
  bool wait(const int& counter, int count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return counter >= count; });
  }
  void bump(int& counter) {
    std::lock_guard lock(mutex_);
    ++counter;
    changed_.notify_all();
  }
  net::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor_.async_accept(net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return;
      net::co_spawn(io_, drain(std::move(socket)), net::detached);
    }
  }
  net::awaitable<void> drain(tcp::socket socket) {
    char buffer[4096];
    bool counted = false;
    for (;;) {
      boost::system::error_code ec;
      co_await socket.async_read_some(net::buffer(buffer), net::redirect_error(net::use_awaitable, ec));
      if (ec) break;
      if (!std::exchange(counted, true)) bump(requests_);
    }
    bump(closed_);
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int requests_ = 0;
  int closed_ = 0;
};

inline std::string ok_answer(std::string_view body, std::string_view extra_headers = "") {
  return "HTTP/1.1 200 OK\r\n" + std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

inline ClientRequest request_to(std::string url, std::string method = "GET", http::HeaderList headers = {}) {
  ClientRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

// Sends through the coroutine API on an io_context of its own.
inline ClientResult exchange(ClientRequest request) {
  net::io_context io;
  std::optional<ClientResult> result;
  net::co_spawn(io, send(std::move(request)), [&](std::exception_ptr e, ClientResult r) {
    if (e) std::rethrow_exception(e);
    result.emplace(std::move(r));
  });
  io.run();
  return std::move(*result);
}

// Values of every field named `name` (any case), in order.
inline std::vector<std::string> values_of(const http::HeaderList& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), std::string(name).c_str()) == 0) out.push_back(v);
  }
  return out;
}

class HttpClient : public ::testing::Test {
 protected:
  // Loopback requests in these tests must not go through a proxy from the environment.
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  }
};

}  // namespace velkor::client::client_test
