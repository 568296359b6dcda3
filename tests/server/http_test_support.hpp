// Test helpers for the HTTP server: an in-process server on a loopback port, a raw HTTP/1.1
// client over POSIX sockets (with receive and send timeouts, so a server that never answers fails
// the test instead of hanging it), and a runner for the curl command.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/runtime/event_loops.hpp"
#include "src/server/http_server.hpp"

namespace velkor::server::test {

// Runs `serve` for `router` on 127.0.0.1 with an OS-chosen port, `threads` event loops (one thread
// each, connections placed round robin) and `limits`.
class TestServer {
 public:
  explicit TestServer(std::shared_ptr<const Router> router, int threads = 2, ServerLimits limits = {})
      : loops_{static_cast<std::size_t>(threads)} {
    auto acceptor = open_listener(loops_.executor(0), {net::ip::address_v4::loopback(), 0});
    if (!acceptor) throw std::runtime_error("open_listener: " + acceptor.error().message());
    port_ = acceptor->local_endpoint().port();
    listener_ = ::dup(acceptor->native_handle());
    net::co_spawn(loops_.executor(0),
                  serve(std::move(*acceptor), std::move(router), limits, [this] { return loops_.next(); }),
                  [](std::exception_ptr, boost::system::error_code) {});
    loops_.start([](std::function<void()> work) { return std::thread{std::move(work)}; });
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer() {
    loops_.stop();
    ::close(listener_);
  }
  [[nodiscard]] unsigned short port() const { return port_; }
  // A duplicate of the listening socket's descriptor, to act on the socket behind the server's back.
  [[nodiscard]] int listener() const { return listener_; }
  [[nodiscard]] std::string url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string{target};
  }

 private:
  runtime::EventLoops loops_;
  unsigned short port_ = 0;
  int listener_ = -1;
};

// One parsed HTTP/1.1 answer.
struct RawResponse {
  unsigned status = 0;
  http::HeaderList headers;
  std::string body;
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    auto value = http::find_header(headers, name);
    return value ? std::optional<std::string>{std::string{*value}} : std::nullopt;
  }
  [[nodiscard]] std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& [key, value] : headers) {
      http::HeaderList one{{key, value}};
      if (http::find_header(one, name)) ++n;
    }
    return n;
  }
};

// A blocking HTTP/1.1 client that sends raw bytes and reads answers framed by Content-Length.
class RawClient {
 public:
  // An open socket, not yet connected (see connect).
  RawClient() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    timeval timeout{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }
  explicit RawClient(unsigned short port) : RawClient() {
    if (!connect(port)) {
      ::close(fd_);
      throw std::runtime_error("connect failed");
    }
  }
  // Connects to 127.0.0.1:`port`; false on failure.
  bool connect(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { ::close(fd_); }

  // Sends all of `bytes`; false when the connection refused them (closed or reset).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
  // Closes the connection now (further sends and receives fail).
  void close() { ::shutdown(fd_, SHUT_RDWR); }
  // One recv(2) of at most `size` bytes, past any bytes read ahead by read_response.
  ssize_t receive(char* into, std::size_t size) { return ::recv(fd_, into, size, 0); }

  // Reads one answer; nullopt on end of stream, error or timeout. `head_request`: no body follows.
  std::optional<RawResponse> read_response(bool head_request = false) {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    RawResponse response;
    const std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    response.status = static_cast<unsigned>(std::stoul(status_line.substr(9, 3)));
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const std::size_t colon = line.find(':');
      std::size_t value_start = colon + 1;
      while (value_start < line.size() && line[value_start] == ' ') ++value_start;
      response.headers.emplace_back(line.substr(0, colon), line.substr(value_start));
    }
    const bool no_body = head_request || response.status / 100 == 1 || response.status == 204 || response.status == 304;
    const auto length = response.header("content-length");
    const std::size_t size = (no_body || !length) ? 0 : std::stoul(*length);
    while (pending_.size() < size) {
      if (!fill()) return std::nullopt;
    }
    response.body = pending_.substr(0, size);
    pending_.erase(0, size);
    return response;
  }

  // True when the server has closed the connection (after any bytes still unread are drained).
  bool closed_by_server() {
    pending_.clear();
    while (fill()) pending_.clear();
    return last_recv_ == 0;
  }
  // True when the server has ended the connection, by closing it or resetting it, rather than
  // leaving it open until the receive timeout.
  bool ended_by_server() { return closed_by_server() || last_errno_ == ECONNRESET; }

 private:
  bool fill() {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    last_recv_ = n;
    last_errno_ = n < 0 ? errno : 0;
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string pending_;
  ssize_t last_recv_ = 1;
  int last_errno_ = 0;
};

// Runs a shell command and returns its standard output.
inline std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  ::pclose(pipe);
  return output;
}

// Runs an awaitable to completion on its own io_context.
template <class T>
T run_sync(net::awaitable<T> awaitable) {
  net::io_context ioc;
  auto future = net::co_spawn(ioc, std::move(awaitable), net::use_future);
  ioc.run();
  return future.get();
}

}  // namespace velkor::server::test
