/*
 * Sends one HTTP/1.1 POST to a port on the IPv4 loopback address and reads its answer, all under
 * one deadline shared by every stage. A non-blocking socket is connected, the whole request is
 * written, then received bytes are fed to an Http1AnswerReader until it stops asking for more, the
 * peer closes, or the deadline passes. Every wait goes through poll with the time left. Failures
 * become LoopbackError values, except that an answer whose head was read is returned even when cut
 * short, with `complete` false.
 */
#include "src/net/loopback_post.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

#include "src/net/http1_answer.hpp"

namespace velkor::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Result = boost::system::result<LoopbackAnswer, LoopbackError>;

// Owns one descriptor and closes it once on destruction; a negative value from a failed socket()
// is never closed.
class Socket {
 public:
  explicit Socket(int fd) noexcept : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

enum class Wait { Ready, TimedOut, Failed };

// Waits until `fd` is ready for `events` or `deadline` passes. Readiness includes error and hang-up
// conditions: the next socket call reports them.
Wait wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounding up keeps poll from waking just before the deadline: 0.3 ms left gives a 1 ms wait,
    // and anything past the deadline gives 0, a bare readiness check.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int timeout = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) return Wait::Ready;
    if (ready == 0) {
      // Only a zero-timeout poll reports a timeout, so the deadline has surely passed.
      if (timeout == 0) return Wait::TimedOut;
      continue;  // woke at the rounded-up deadline; the next round sees it passed
    }
    if (errno != EINTR) return Wait::Failed;
  }
}

Wait connect_loopback(int fd, std::uint16_t port, Clock::time_point deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return Wait::Ready;
  // A non-blocking connect normally fails with EINPROGRESS; its outcome is learned by waiting for
  // writability and then reading SO_ERROR.
  if (errno != EINPROGRESS && errno != EINTR) return Wait::Failed;  // after EINTR the connect goes on
  const Wait waited = wait_for(fd, POLLOUT, deadline);
  if (waited != Wait::Ready) return waited;
  int error = 0;
  socklen_t size = sizeof error;
  // Writability alone does not mean success: a refused connection also wakes poll, and SO_ERROR
  // tells which.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return Wait::Failed;
  return Wait::Ready;
}

Wait send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer show up as an error here instead of raising SIGPIPE.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const Wait waited = wait_for(fd, POLLOUT, deadline); waited != Wait::Ready) return waited;
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      return Wait::Failed;
    }
  }
  return Wait::Ready;
}

std::string request_bytes(std::uint16_t port, std::string_view target, std::string_view content_type,
                          std::string_view body) {
  std::string request;
  request.reserve(128 + target.size() + content_type.size() + body.size());
  request += "POST ";
  request += target;
  request += " HTTP/1.1\r\nHost: 127.0.0.1";
  if (port != 80) {
    request += ':';
    request += std::to_string(port);
  }
  request += "\r\nContent-Type: ";
  request += content_type;
  request += "\r\nContent-Length: ";
  request += std::to_string(body.size());
  request += "\r\n\r\n";
  request += body;
  return request;
}

// The answer read so far: whole, cut short after its head, or `otherwise` when no head was read.
Result outcome(Http1AnswerReader& reader, LoopbackError otherwise) {
  // A status of 0 means no answer head was parsed, so the stage's error is returned instead.
  if (reader.status() == 0) return Result(boost::system::in_place_error, otherwise);
  LoopbackAnswer answer;
  answer.status = reader.status();
  answer.complete = reader.state() == Http1AnswerReader::State::Complete;
  answer.body = reader.body();
  return answer;
}

Result read_answer(int fd, Clock::time_point deadline) {
  Http1AnswerReader reader;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count > 0) {
      // Any state other than NeedMore, complete or not, ends reading; outcome reports what was
      // gathered.
      if (reader.feed(std::string_view(buffer, static_cast<std::size_t>(count))) !=
          Http1AnswerReader::State::NeedMore) {
        return outcome(reader, LoopbackError::NoAnswer);
      }
    } else if (count == 0) {
      // Tells the reader no more bytes come, so the state it reports is final.
      reader.end_of_input();
      return outcome(reader, LoopbackError::NoAnswer);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const Wait waited = wait_for(fd, POLLIN, deadline);
      // A timeout after the head still yields the partial answer rather than an error.
      if (waited == Wait::TimedOut) return outcome(reader, LoopbackError::TimedOut);
      if (waited == Wait::Failed) return outcome(reader, LoopbackError::Receive);
    } else if (errno != EINTR) {
      return outcome(reader, LoopbackError::Receive);
    }
  }
}

}  // namespace

Result post_to_loopback(std::uint16_t port, std::string_view target, std::string_view content_type,
                        std::string_view body, std::chrono::milliseconds limit) {
  // Connect, send and read all draw on this one deadline, so a slow connect leaves less time to
  // read.
  const auto deadline = Clock::now() + limit;
  const Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return Result(boost::system::in_place_error, LoopbackError::Socket);

  // A timeout at any stage reports TimedOut; other failures report the stage's own error.
  const auto stage_error = [](Wait waited, LoopbackError failed) -> std::optional<LoopbackError> {
    if (waited == Wait::Ready) return std::nullopt;
    return waited == Wait::TimedOut ? LoopbackError::TimedOut : failed;
  };
  if (const auto error = stage_error(connect_loopback(socket.fd(), port, deadline), LoopbackError::Connect)) {
    return Result(boost::system::in_place_error, *error);
  }
  const std::string request = request_bytes(port, target, content_type, body);
  if (const auto error = stage_error(send_all(socket.fd(), request, deadline), LoopbackError::Send)) {
    return Result(boost::system::in_place_error, *error);
  }
  return read_answer(socket.fd(), deadline);
}

}  // namespace velkor::platform
