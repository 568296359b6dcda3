#include "src/net/loopback_post.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace velkor::platform {
namespace {

using namespace std::chrono_literals;

// Serves one connection on 127.0.0.1: reads one request (head and Content-Length body), then writes
// `answer` and closes, or with `stall` writes it and waits for the client to close first. Every wait
// is bounded, so a client that misbehaves fails the test instead of hanging it.
class OneShotServer {
 public:
  explicit OneShotServer(std::string answer, bool stall = false) : answer_(std::move(answer)), stall_(stall) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname writes the
    // chosen port back into address.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, after listener_ and port_ are set, because serve() reads them.
    thread_ = std::thread([this] { serve(); });
  }
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;
  ~OneShotServer() {
    // Joining before closing the listener matters because serve() may still be polling or
    // accepting on it.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }

  // The request as received; waits for the server to finish.
  const std::string& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    pollfd entry{listener_, POLLIN, 0};
    // If no client connects within 20 s, serve() returns with request_ empty and sends nothing.
    if (::poll(&entry, 1, 20000) != 1) return;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[65536];
    for (;;) {
      const auto head_end = request_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const auto at = request_.find("Content-Length: ");
        // "Content-Length: " is 16 characters, so at + 16 is the first digit, and stoul stops at
        // the following "\r". With a 16-byte body, reading ends once the size reaches head_end +
        // 20.
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(request_.substr(at + 16));
        if (request_.size() >= head_end + 4 + length) break;
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // A close by the client, an error, or the 20 s receive timeout ends reading, even if the
      // body is short.
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view rest = answer_;
    while (!rest.empty()) {
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // When stalling, the server drains until the client closes, so the client can only finish on
    // its own time limit or its own close.
    if (stall_) {
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
    }
    ::close(fd);
  }

  std::string answer_;
  bool stall_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

// Binds port 0, reads back the chosen port and closes the socket, so a connect to that port finds
// no listener.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(PostToLoopback, SendsTheRequestAndReadsTheAnswer) {
  const std::string body = R"({"command":"ls"})";
  // The chunk sizes 6 and hex a (10) add up to the 16-byte JSON, and the zero-size chunk ends the
  // body.
  OneShotServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n{\"allo\r\na\r\nwed\":true}\r\n0\r\n\r\n");
  const auto answer = post_to_loopback(server.port(), "/intercept/command", "application/json", body, 10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_TRUE(answer->complete);
  EXPECT_EQ(answer->body, R"({"allowed":true})");
  // Content-Length 16 is the length of {"command":"ls"}, and Host carries the port the server was
  // given.
  EXPECT_EQ(server.request(), "POST /intercept/command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                  "\r\nContent-Type: application/json\r\nContent-Length: 16\r\n\r\n" + body);
}

TEST(PostToLoopback, SendsALargeBodyWhole) {
  // 3 << 20 is 3 MiB, so the client has to keep sending through many partial writes.
  const std::string body(3 << 20, 'x');  // far more than one socket buffer holds
  OneShotServer server("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n");
  const auto answer = post_to_loopback(server.port(), "/", "text/plain", body, 20s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413u);
  EXPECT_TRUE(server.request().ends_with("\r\n\r\n" + body));
}

TEST(PostToLoopback, AnswersThatAreNotWholeOrNotThere) {
  const struct {
    const char* name;
    std::string answer;
    bool stall;
    unsigned status;  // 0: an error is expected
    bool complete;
    LoopbackError error;
  } cases[] = {
      {"redirect not followed", "HTTP/1.1 301 Moved\r\nLocation: http://example.com/\r\nContent-Length: 0\r\n\r\n",
       false, 301, true, {}},
      {"body cut short by close", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"allowed\":true}", false, 200, false,
       {}},
      {"body cut short by the time limit", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{", true, 200, false, {}},
      {"closed without an answer", "", false, 0, false, LoopbackError::NoAnswer},
      {"not an HTTP answer", "hello\r\n\r\n", false, 0, false, LoopbackError::NoAnswer},
      {"no answer within the time limit", "", true, 0, false, LoopbackError::TimedOut},
      {"head not whole within the time limit", "HTTP/1.1 200 OK\r\n", true, 0, false, LoopbackError::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotServer server(c.answer, c.stall);
    // Stalled cases get 300 ms, so the client's own limit ends them while the server still holds
    // the connection open.
    const auto answer = post_to_loopback(server.port(), "/", "application/json", "{}", c.stall ? 300ms : 10s);
    if (c.status == 0) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    } else {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, c.status);
      EXPECT_EQ(answer->complete, c.complete);
    }
  }
}

TEST(PostToLoopback, NothingListening) {
  const auto answer = post_to_loopback(closed_port(), "/", "application/json", "{}", 10s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), LoopbackError::Connect);
}

}  // namespace
}  // namespace velkor::platform
