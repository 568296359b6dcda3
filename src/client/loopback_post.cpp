#include "src/client/loopback_post.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
// g++ 12 reports the boost::optional that Beast's response parser returns for an absent
// Content-Length as maybe uninitialized (a false positive of that release, seen at -O2).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

namespace velkor::client {
namespace {

namespace beast = boost::beast;

using Clock = std::chrono::steady_clock;
using Result = boost::system::result<LoopbackAnswer, LoopbackError>;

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
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int timeout = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) return Wait::Ready;
    if (ready == 0) {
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
  if (errno != EINPROGRESS && errno != EINTR) return Wait::Failed;  // after EINTR the connect goes on
  const Wait waited = wait_for(fd, POLLOUT, deadline);
  if (waited != Wait::Ready) return waited;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return Wait::Failed;
  return Wait::Ready;
}

Wait send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (Clock::now() >= deadline) return Wait::TimedOut;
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

// Reads one answer from the bytes of its connection, in the order they arrive, with Beast's parser.
// Interim 1xx answers (but 101) are skipped with a new parser for the answer that follows; the head of
// each answer is held to kLoopbackHeadLimit and the final body to kLoopbackBodyLimit.
class AnswerReader {
 public:
  enum class State { NeedMore, Complete, Broken, TooLarge };

  AnswerReader() { next_answer(); }

  // Takes the next bytes of the connection; once the state is no longer NeedMore, it stays.
  State feed(std::string_view bytes) {
    if (state_ != State::NeedMore) return state_;
    pending_.append(bytes);
    std::size_t used = 0;
    while (used < pending_.size() && state_ == State::NeedMore) {
      beast::error_code ec;
      used += parser_->put(boost::asio::const_buffer(pending_.data() + used, pending_.size() - used), ec);
      if (parser_->is_header_done() && !interim()) final_head_read_ = true;
      if (ec == beast::http::error::need_more) break;  // an unfinished head stays pending until it is whole
      if (ec) {
        state_ = judge(ec);
      } else if (parser_->is_done()) {
        if (interim()) {
          next_answer();
        } else {
          state_ = State::Complete;
        }
      }
    }
    pending_.erase(0, used);
    return state_;
  }

  // The peer has closed: a body that runs to the end of the connection is then whole.
  State end_of_input() {
    if (state_ != State::NeedMore) return state_;
    beast::error_code ec;
    if (parser_->got_some()) parser_->put_eof(ec);
    state_ = !parser_->got_some() || ec ? State::Broken : State::Complete;
    return state_;
  }

  // The final answer's status once its head has been read, else 0.
  [[nodiscard]] unsigned status() const noexcept {
    return final_head_read_ ? static_cast<unsigned>(parser_->get().result_int()) : 0;
  }

  [[nodiscard]] std::string take_body() { return std::move(parser_->get().body()); }

 private:
  [[nodiscard]] bool interim() const {
    const unsigned code = parser_->get().result_int();
    return parser_->is_header_done() && code >= 100 && code < 200 && code != 101;
  }

  static State judge(const beast::error_code& ec) {
    return ec == beast::http::error::header_limit || ec == beast::http::error::body_limit ? State::TooLarge : State::Broken;
  }

  void next_answer() {
    parser_.emplace();
    parser_->eager(true);
    parser_->header_limit(static_cast<std::uint32_t>(kLoopbackHeadLimit));
    parser_->body_limit(kLoopbackBodyLimit);
  }

  std::optional<beast::http::response_parser<beast::http::string_body>> parser_;
  std::string pending_;  // bytes received and not yet taken by the parser (an unfinished head)
  State state_ = State::NeedMore;
  bool final_head_read_ = false;
};

// What the reading came to: the answer when its head was read (whole or cut short), else an error.
Result outcome(AnswerReader& reader, AnswerReader::State state, LoopbackError otherwise) {
  if (state == AnswerReader::State::TooLarge) return Result(boost::system::in_place_error, LoopbackError::TooLarge);
  if (reader.status() == 0) return Result(boost::system::in_place_error, otherwise);
  LoopbackAnswer answer;
  answer.status = reader.status();
  answer.complete = state == AnswerReader::State::Complete;
  if (answer.complete) answer.body = reader.take_body();
  return answer;
}

// Reads until the answer is whole, broken, too large or late. The deadline is checked before every
// read, so a peer that always has bytes ready cannot hold the client past it.
Result read_answer(int fd, Clock::time_point deadline) {
  AnswerReader reader;
  char buffer[65536];
  for (;;) {
    if (Clock::now() >= deadline) return Result(boost::system::in_place_error, LoopbackError::TimedOut);
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count > 0) {
      const auto state = reader.feed(std::string_view(buffer, static_cast<std::size_t>(count)));
      if (state != AnswerReader::State::NeedMore) return outcome(reader, state, LoopbackError::NoAnswer);
    } else if (count == 0) {
      return outcome(reader, reader.end_of_input(), LoopbackError::NoAnswer);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const Wait waited = wait_for(fd, POLLIN, deadline);
      if (waited == Wait::TimedOut) return Result(boost::system::in_place_error, LoopbackError::TimedOut);
      if (waited == Wait::Failed) return outcome(reader, AnswerReader::State::Broken, LoopbackError::Receive);
    } else if (errno != EINTR) {
      return outcome(reader, AnswerReader::State::Broken, LoopbackError::Receive);
    }
  }
}

}  // namespace

Result post_to_loopback(std::uint16_t port, std::string_view target, std::string_view content_type,
                        std::string_view body, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return Result(boost::system::in_place_error, LoopbackError::Socket);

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

}  // namespace velkor::client
