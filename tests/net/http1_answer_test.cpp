#include "src/net/http1_answer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkor::platform {
namespace {

using State = Http1AnswerReader::State;

struct AnswerCase {
  const char* name;
  std::string bytes;
  bool closed;  // the peer closes the connection after the bytes
  State state;
  unsigned status;
  std::string body;
};

// Feeds `bytes` in pieces of `piece` bytes (each line, field and chunk boundary then falls at every
// possible place for piece 1).
Http1AnswerReader read(const AnswerCase& c, std::size_t piece) {
  Http1AnswerReader reader;
  for (std::size_t at = 0; at < c.bytes.size(); at += piece) reader.feed(std::string_view(c.bytes).substr(at, piece));
  if (c.closed) reader.end_of_input();
  return reader;
}

TEST(Http1AnswerReader, FramesTheBodyAndSkipsInterimAnswers) {
  const AnswerCase cases[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, State::Complete, 200, "hello"},
      {"bytes after the answer ignored", "HTTP/1.1 200 OK\r\ncontent-length:2\r\n\r\nokHTTP/1.1 500", false,
       State::Complete, 200, "ok"},
      {"bare line feeds, no reason", "HTTP/1.0 403\nContent-Length: 2\n\nno", false, State::Complete, 403, "no"},
      {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, State::Complete, 200, ""},
      {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok", false,
       State::Complete, 200, "ok"},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\n{\"a\"\r\nC \r\n:1234567890}\r\n0\r\nT: v\r\n\r\n",
       false, State::Complete, 200, "{\"a\":1234567890}"},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false,
       State::Complete, 200, "ok"},
      {"to close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"allowed\":true}", true, State::Complete, 200,
       "{\"allowed\":true}"},
      {"other coding runs to close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 1\r\n\r\nabc",
       true, State::Complete, 200, "abc"},
      {"interim answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n"
       "y",
       false, State::Complete, 200, "y"},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", false, State::Complete, 204, ""},
      {"101 is final", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", false, State::Complete, 101, ""},
      // The head is read but the body is not whole: the status stays readable.
      {"closed inside a fixed body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"allowed\":true}", true,
       State::Broken, 200, "{\"allowed\":true}"},
      {"closed inside a chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n", true,
       State::Broken, 200, "ok"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, State::Broken, 200, ""},
      {"chunk longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nok\r\n", false,
       State::Broken, 200, "o"},
      {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", false,
       State::Broken, 200, ""},
      {"waiting for more", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", false, State::NeedMore, 200, "ab"},
      // No usable head.
      {"not HTTP", "SSH-2.0-OpenSSH\r\n", false, State::Broken, 0, ""},
      {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, State::Broken, 0, ""},
      {"status not three digits", "HTTP/1.1 2000 OK\r\n\r\n", false, State::Broken, 0, ""},
      {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", true, State::Broken, 0, ""},
      {"closed after an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", true, State::Broken, 0, ""},
      {"field without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, State::Broken, 0, ""},
      {"folded field", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\n\r\n", false, State::Broken, 0, ""},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", false, State::Broken, 0, ""},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false,
       State::Broken, 0, ""},
      {"nothing at all", "", true, State::Broken, 0, ""},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {c.bytes.size() + 1, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const auto reader = read(c, piece);
      EXPECT_EQ(reader.state(), c.state);
      EXPECT_EQ(reader.status(), c.status);
      EXPECT_EQ(reader.body(), c.body);
    }
  }
}

}  // namespace
}  // namespace velkor::platform
