/*
 * Parses an HTTP/1.x answer as a state machine driven by arriving bytes. feed appends them to
 * pending_ and run advances through the current phase, taking whole lines for the head, chunk
 * sizes and trailers, or copying counted bytes for bodies; feed then drops the consumed prefix.
 * head_line records the status code and the two framing fields, and head_end chooses the body
 * phase from them. finish and fail both move to Done and fix the state, so later feed and
 * end_of_input calls return it unchanged.
 */
#include "src/net/http1_answer.hpp"

#include <algorithm>

#include "src/net/header_list.hpp"
#include "src/text/ascii_case.hpp"

namespace velkor::platform {
namespace {

constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 60;  // far beyond any body; keeps sums exact

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.<digit> <3 digits>" followed by the end of the line or a space and a reason; 0 otherwise.
unsigned parse_status_line(std::string_view line) {
  // "HTTP/1.1 200" is exactly 12 characters, the shortest line accepted; in "HTTP/1.1 200 OK"
  // position 12 is the required space before the reason.
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || !is_digit(line[7]) || line[8] != ' ') return 0;
  if (line.size() > 12 && line[12] != ' ') return 0;
  unsigned code = 0;
  // "404" builds 4, 40, 404; a code of "000" yields 0, which the caller reads as a failure.
  for (std::size_t i = 9; i < 12; ++i) {
    if (!is_digit(line[i])) return 0;
    code = code * 10 + static_cast<unsigned>(line[i] - '0');
  }
  return code;
}

// A non-empty run of decimal digits no larger than kMaxLength.
bool parse_length(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so value is at most 2^60 before the next multiply by ten, which
    // stays well inside 64 bits.
    if (value > kMaxLength) return false;
  }
  out = value;
  return true;
}

// The size at the start of a chunk-size line ("1a", "1a;name=value", "1a ;x"); false when unreadable.
bool parse_chunk_size(std::string_view line, std::uint64_t& out) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    const char c = ascii_lower(line[i]);
    unsigned digit = 0;
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      break;
    }
    value = value * 16 + digit;
    if (value > kMaxLength) return false;
  }
  // A line starting with no hex digit is unreadable; "1a;x" gives 26.
  if (i == 0) return false;
  const std::string_view rest = trim_ows(line.substr(i));
  // Only whitespace may sit between the size and ';', so "1a x" fails.
  if (!rest.empty() && rest.front() != ';') return false;
  out = value;
  return true;
}

}  // namespace

Http1AnswerReader::State Http1AnswerReader::feed(std::string_view bytes) {
  if (state_ != State::NeedMore) return state_;
  pending_.append(bytes);
  run();
  // Erasing only after run returns keeps the views handed out by take_line valid throughout run.
  pending_.erase(0, consumed_);
  consumed_ = 0;
  return state_;
}

Http1AnswerReader::State Http1AnswerReader::end_of_input() {
  if (state_ != State::NeedMore) return state_;
  // Only a body framed by the close ends normally here; a close inside the head or a chunk breaks
  // the answer.
  return phase_ == Phase::BodyToClose ? finish() : fail();
}

Http1AnswerReader::State Http1AnswerReader::finish() {
  phase_ = Phase::Done;
  state_ = State::Complete;
  return state_;
}

Http1AnswerReader::State Http1AnswerReader::fail() {
  phase_ = Phase::Done;
  state_ = State::Broken;
  return state_;
}

bool Http1AnswerReader::take_line(std::string_view& line) {
  const std::size_t end = pending_.find('\n', consumed_);
  if (end == std::string::npos) return false;
  line = std::string_view(pending_).substr(consumed_, end - consumed_);
  // A bare LF also ends a line; only one trailing CR is stripped.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  consumed_ = end + 1;
  return true;
}

Http1AnswerReader::State Http1AnswerReader::run() {
  while (state_ == State::NeedMore) {
    const std::size_t available = pending_.size() - consumed_;
    std::string_view line;
    switch (phase_) {
      case Phase::Head:
        if (!take_line(line)) return state_;
        head_line(line);
        break;
      case Phase::FixedBody:
      case Phase::ChunkData: {
        // Takes no more than the bytes on hand, so a body split across feeds continues in the same
        // phase.
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, available));
        body_.append(pending_, consumed_, count);
        consumed_ += count;
        remaining_ -= count;
        if (remaining_ != 0) return state_;
        if (phase_ == Phase::FixedBody) return finish();
        phase_ = Phase::ChunkDataEnd;
        break;
      }
      case Phase::BodyToClose:
        body_.append(pending_, consumed_, available);
        consumed_ += available;
        return state_;
      case Phase::ChunkSize:
        if (!take_line(line)) return state_;
        // The sum bounds the whole decoded body, not just one chunk; a zero size starts the
        // trailers.
        if (!parse_chunk_size(line, remaining_) || body_.size() + remaining_ > kMaxLength) return fail();
        phase_ = remaining_ == 0 ? Phase::Trailers : Phase::ChunkData;
        break;
      case Phase::ChunkDataEnd:
        if (!take_line(line)) return state_;
        // The line after a chunk's data must be empty; anything else means the sizes were wrong.
        if (!line.empty()) return fail();
        phase_ = Phase::ChunkSize;
        break;
      case Phase::Trailers:
        if (!take_line(line)) return state_;
        if (line.empty()) return finish();
        break;
      case Phase::Done:
        return state_;
    }
  }
  return state_;
}

Http1AnswerReader::State Http1AnswerReader::head_line(std::string_view line) {
  if (!seen_status_line_) {
    status_ = parse_status_line(line);
    if (status_ == 0) return fail();
    seen_status_line_ = true;
    // Reset at every status line, so fields of a skipped 1xx head never carry into the final head.
    has_length_ = chunked_ = other_coding_ = false;
    remaining_ = 0;
    return state_;
  }
  if (line.empty()) return head_end();
  if (is_ows(line.front())) return fail();  // obsolete line folding
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail();
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (iequals_ascii(name, "content-length")) {
    std::uint64_t length = 0;
    // remaining_ still holds the first Content-Length here, so a repeat with another value fails.
    if (!parse_length(value, length) || (has_length_ && length != remaining_)) return fail();
    has_length_ = true;
    remaining_ = length;
  } else if (iequals_ascii(name, "transfer-encoding")) {
    // Only the last coding counts: "gzip, chunked" is chunked, while "chunked, gzip" reads to the
    // close.
    const std::size_t comma = value.rfind(',');
    const std::string_view last = trim_ows(comma == std::string_view::npos ? value : value.substr(comma + 1));
    chunked_ = iequals_ascii(last, "chunked");
    other_coding_ = !chunked_;
  }
  return state_;
}

Http1AnswerReader::State Http1AnswerReader::head_end() {
  // After 100 the next line is read as a new status line; 101 counts as final.
  if (status_ < 200 && status_ != 101) {  // interim answer: the final one follows
    seen_status_line_ = false;
    return state_;
  }
  final_head_read_ = true;
  // A 101 answer stops here without a body, and any bytes after it are ignored.
  if (status_ < 200 || status_ == 204 || status_ == 304) return finish();
  if (chunked_) {
    phase_ = Phase::ChunkSize;
  } else if (other_coding_ || !has_length_) {
    phase_ = Phase::BodyToClose;
  } else if (remaining_ == 0) {
    return finish();
  } else {
    phase_ = Phase::FixedBody;
  }
  return state_;
}

}  // namespace velkor::platform
