#include "src/client/loopback_post.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace velkor::client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the fake listener does with its one connection once it has read the request.
struct Script {
  Script(std::string answer, bool stall = false, std::size_t piece = 0, std::string filler = "",
         std::size_t filler_cap = 0)
      : answer(std::move(answer)), stall(stall), piece(piece), filler(std::move(filler)), filler_cap(filler_cap) {}

  std::string answer;      // written first
  bool stall;              // then wait for the client to close instead of closing first
  std::size_t piece;       // write `answer` in pieces of this many bytes (0: at once)
  std::string filler;      // after `answer`, written over and over at full speed ...
  std::size_t filler_cap;  // ... up to this many bytes (0: until the client closes or 10 s pass)
};

// Serves one connection on 127.0.0.1: reads one request (head and Content-Length body), then plays
// its Script. Every wait and every stream is bounded, so a client that misbehaves fails the test
// instead of hanging it.
class OneShotServer {
 public:
  explicit OneShotServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  explicit OneShotServer(std::string answer, bool stall = false) : OneShotServer(Script{std::move(answer), stall}) {}
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;
  ~OneShotServer() {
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
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve() {
    pollfd entry{listener_, POLLIN, 0};
    if (::poll(&entry, 1, 20000) != 1) return;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    timeval send_timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buffer[65536];
    for (;;) {
      const auto head_end = request_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const auto at = request_.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(request_.substr(at + 16));
        if (request_.size() >= head_end + 4 + length) break;
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string_view answer = script_.answer;
    const std::size_t piece = script_.piece == 0 ? std::max<std::size_t>(answer.size(), 1) : script_.piece;
    bool open = true;
    for (std::size_t at = 0; open && at < answer.size(); at += piece) open = send_all(fd, answer.substr(at, piece));
    if (open && !script_.filler.empty()) {
      std::string block;
      while (block.size() < 65536) block += script_.filler;
      const auto stop = Clock::now() + 10s;
      std::size_t sent = 0;
      while ((script_.filler_cap == 0 || sent < script_.filler_cap) && Clock::now() < stop && send_all(fd, block)) {
        sent += block.size();
      }
    }
    if (script_.stall) {
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
    }
    ::close(fd);
  }

  Script script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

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
  OneShotServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n{\"allo\r\na\r\nwed\":true}\r\n0\r\n\r\n");
  const auto answer = post_to_loopback(server.port(), "/intercept/command", "application/json", body, 10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_TRUE(answer->complete);
  EXPECT_EQ(answer->body, R"({"allowed":true})");
  EXPECT_EQ(server.request(), "POST /intercept/command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                  "\r\nContent-Type: application/json\r\nContent-Length: 16\r\n\r\n" + body);
}

TEST(PostToLoopback, SendsALargeBodyWhole) {
  const std::string body(3 << 20, 'x');  // far more than one socket buffer holds
  OneShotServer server("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n");
  const auto answer = post_to_loopback(server.port(), "/", "text/plain", body, 20s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413u);
  EXPECT_TRUE(server.request().ends_with("\r\n\r\n" + body));
}

// How the answer's bytes are framed, and which answers are not usable. Each row runs with the answer
// written at once and in small pieces, so that heads, chunk sizes and bodies are also split across
// reads.
TEST(PostToLoopback, FramesTheAnswer) {
  const struct {
    const char* name;
    std::string bytes;
    bool closed;      // the listener closes after the bytes; otherwise it waits for the client to close
    unsigned status;  // 0: an error is expected
    bool complete;
    std::string body;  // checked when complete
    LoopbackError error;
  } cases[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, true, "hello", {}},
      {"bytes after the answer ignored", "HTTP/1.1 200 OK\r\ncontent-length:2\r\n\r\nokHTTP/1.1 500", false, 200,
       true, "ok", {}},
      {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 200, true, "", {}},
      {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok", false, 200,
       true, "ok", {}},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\n{\"a\"\r\nC\r\n:1234567890}\r\n0\r\nT: v\r\n\r\n",
       false, 200, true, "{\"a\":1234567890}", {}},
      {"chunked as the last coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       false, 200, true, "ok", {}},
      {"to close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"allowed\":true}", true, 200, true,
       "{\"allowed\":true}", {}},
      {"other coding runs to close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc", true, 200, true, "abc",
       {}},
      {"interim answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n"
       "y",
       false, 200, true, "y", {}},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", false, 204, true, "", {}},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\n", false, 304, true, "", {}},
      {"101 is final", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", false, 101, true, "", {}},
      {"redirect not followed", "HTTP/1.1 301 Moved\r\nLocation: http://example.com/\r\nContent-Length: 0\r\n\r\n",
       false, 301, true, "", {}},
      // The head is read but the body is not whole: the status stays readable.
      {"closed inside a fixed body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"allowed\":true}", true, 200,
       false, "", {}},
      {"closed inside a chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n", true, 200,
       false, "", {}},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 200, false, "", {}},
      {"chunk longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nok\r\n", true, 200,
       false, "", {}},
      {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", false, 200,
       false, "", {}},
      // No usable head.
      // Split over reads, a head is judged only once its blank line has come: without one, these two
      // bytes are refused when the peer closes (or, if it stays, at the time limit).
      {"not HTTP", "SSH-2.0-OpenSSH\r\n", true, 0, false, "", LoopbackError::NoAnswer},
      {"bare line feeds", "HTTP/1.0 403 No\nContent-Length: 2\n\nno", true, 0, false, "", LoopbackError::NoAnswer},
      {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, 0, false, "", LoopbackError::NoAnswer},
      {"status not three digits", "HTTP/1.1 2000 OK\r\n\r\n", false, 0, false, "", LoopbackError::NoAnswer},
      {"field without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, 0, false, "", LoopbackError::NoAnswer},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", false, 0, false, "", LoopbackError::NoAnswer},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false, 0, false, "",
       LoopbackError::NoAnswer},
      {"length and chunked together",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false, 0,
       false, "", LoopbackError::NoAnswer},
      {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", true, 0, false, "",
       LoopbackError::NoAnswer},
      {"closed after an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", true, 0, false, "", LoopbackError::NoAnswer},
      {"closed without an answer", "", true, 0, false, "", LoopbackError::NoAnswer},
      // The time limit covers the whole exchange, the body included.
      {"no answer within the time limit", "", false, 0, false, "", LoopbackError::TimedOut},
      {"head not whole within the time limit", "HTTP/1.1 200 OK\r\n", false, 0, false, "", LoopbackError::TimedOut},
      {"body not whole within the time limit", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{", false, 0, false, "",
       LoopbackError::TimedOut},
      {"body to close not closed within the time limit", "HTTP/1.1 200 OK\r\n\r\n{\"allowed\":true}", false, 0, false,
       "", LoopbackError::TimedOut},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + (piece == 0 ? ", at once" : ", in pieces"));
      OneShotServer server(Script{c.bytes, !c.closed, piece});
      const bool times_out = c.error == LoopbackError::TimedOut;
      const auto answer = post_to_loopback(server.port(), "/", "application/json", "{}", times_out ? 300ms : 10s);
      if (c.status == 0) {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
      } else {
        ASSERT_TRUE(answer) << static_cast<int>(answer.error());
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->complete, c.complete);
        if (c.complete) {
          EXPECT_EQ(answer->body, c.body);
        }
      }
    }
  }
}

// Answers that never end, or end beyond what a verdict can need: the head is cut off at 64 KiB and
// the body at 1 MiB, and an answer that keeps the client reading ends at the time limit.
TEST(PostToLoopback, BoundsTheAnswer) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string mib(kLoopbackBodyLimit, 'x');
  const struct {
    const char* name;
    Script script;
    LoopbackError error;
  } cases[] = {
      {"endless head", {ok + "X: ", true, 0, "x", 64 << 20}, LoopbackError::TooLarge},
      {"endless field lines", {ok, true, 0, "X: y\r\n", 64 << 20}, LoopbackError::TooLarge},
      {"endless body to close", {ok + "\r\n", true, 0, "x", 64 << 20}, LoopbackError::TooLarge},
      {"endless chunked body", {ok + "Transfer-Encoding: chunked\r\n\r\n", true, 0, "4\r\nxxxx\r\n", 64 << 20},
       LoopbackError::TooLarge},
      {"length over the limit", {ok + "Content-Length: 1048577\r\n\r\n" + mib + "x", true}, LoopbackError::TooLarge},
      {"body to close over the limit", {ok + "\r\n" + mib + "x"}, LoopbackError::TooLarge},
      // Interim answers, each small, without end: only the time limit stops the reading.
      {"endless interim answers", {"", true, 0, "HTTP/1.1 100 Continue\r\n\r\n", 0}, LoopbackError::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotServer server(c.script);
    const bool times_out = c.error == LoopbackError::TimedOut;
    const auto answer = post_to_loopback(server.port(), "/", "application/json", "{}", times_out ? 300ms : 20s);
    ASSERT_FALSE(answer) << answer->status << " " << answer->body.size();
    EXPECT_EQ(answer.error(), c.error);
  }

  // Up to the limits, the answer is whole.
  OneShotServer at_limit(ok + "X: " + std::string(60000, 'h') + "\r\nContent-Length: 1048576\r\n\r\n" + mib);
  const auto answer = post_to_loopback(at_limit.port(), "/", "application/json", "{}", 10s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->complete);
  EXPECT_EQ(answer->body.size(), kLoopbackBodyLimit);
}

TEST(PostToLoopback, NothingListening) {
  const auto answer = post_to_loopback(closed_port(), "/", "application/json", "{}", 10s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), LoopbackError::Connect);
}

}  // namespace
}  // namespace velkor::client
