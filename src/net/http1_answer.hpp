#pragma once
// Reads the answer to one HTTP/1.1 request from the bytes of its connection, in the order they arrive.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velkor::platform {

/// An incremental reader of one HTTP/1.x answer. Interim 1xx answers (all but 101) are skipped; the
/// final answer's body is framed, in this order of precedence, by:
///
///   framing                                   | body
///   ------------------------------------------|--------------------------------------------------------
///   status 1xx, 204 or 304                    | none
///   Transfer-Encoding whose last coding is    | chunked, decoded (extensions and trailer fields are
///   "chunked"                                 | read and dropped)
///   any other Transfer-Encoding               | up to the end of the connection
///   Content-Length (repeats must agree)       | exactly that many bytes
///   neither                                   | up to the end of the connection
///
/// The head is read strictly: a status line "HTTP/1.<digit> <3 digits>[ <reason>]", then fields
/// "name: value" (lines may end in CRLF or a bare LF); a field line without a colon, a folded
/// (continued) field line and an unreadable Content-Length break the answer. Header fields other than
/// the two above are not kept. Bytes after a complete answer are ignored.
///
/// Example: feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") returns Complete; status() is 200
/// and body() is "ok".
/// Thread-safety: none; one reader per exchange.
class Http1AnswerReader {
 public:
  enum class State {
    NeedMore,  // the answer is not whole yet
    Complete,  // status() and body() hold the whole answer
    Broken,    // the bytes are not a readable answer, or the connection ended before it was whole
  };

  /// Takes the next bytes of the connection and returns the state after them. Once Complete or Broken,
  /// further bytes are ignored and the state stays.
  State feed(std::string_view bytes);

  /// The peer has closed the connection: a body that runs to the end of the connection is then
  /// Complete; anything else still missing makes the answer Broken.
  State end_of_input();

  [[nodiscard]] State state() const noexcept { return state_; }

  /// The final answer's status code once its head has been read, 0 before that. It stays set when the
  /// body then breaks, so a caller can still judge the answer by its status.
  [[nodiscard]] unsigned status() const noexcept { return final_head_read_ ? status_ : 0; }

  /// The body bytes read so far (decoded when chunked); the whole body once Complete.
  [[nodiscard]] const std::string& body() const noexcept { return body_; }

 private:
  enum class Phase { Head, FixedBody, BodyToClose, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Done };

  State run();
  bool take_line(std::string_view& line);
  State head_line(std::string_view line);
  State head_end();
  State finish();
  State fail();

  std::string pending_;    // bytes received and not yet consumed
  std::size_t consumed_ = 0;
  std::string body_;
  State state_ = State::NeedMore;
  Phase phase_ = Phase::Head;
  unsigned status_ = 0;
  bool final_head_read_ = false;
  bool seen_status_line_ = false;
  bool has_length_ = false;
  bool chunked_ = false;
  bool other_coding_ = false;
  std::uint64_t remaining_ = 0;  // body bytes still due (Content-Length or the current chunk)
};

}  // namespace velkor::platform
