// The time limits of an HTTP/2 connection: the idle limit, each stream's request body deadline and
// answer deadline, and the write-stall limit (answer bytes owed but none sent).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "src/server/http2_connection.hpp"

namespace velkor::server::detail {
namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// Time left for a GOAWAY to go out before an idle connection is cut.
constexpr std::chrono::seconds kGoawayGrace{5};

}  // namespace

// Moves the watch's next wake-up to `deadline` when that is earlier than the one it waits for.
void Http2Connection::watch_until(Clock::time_point deadline) {
  if (deadline < idle_timer_.expiry()) idle_timer_.cancel();
}

// Resets every stream whose request body missed its deadline; returns the earliest deadline left.
Http2Connection::Clock::time_point Http2Connection::reset_overdue_bodies(Clock::time_point now) {
  Clock::time_point earliest = Clock::time_point::max();
  for (auto& [stream_id, stream] : streams_) {
    if (stream->state != Stream::State::Body) continue;
    const Clock::time_point deadline = body_deadline(stream->head_at, stream->received, limits_);
    if (now < deadline) {
      earliest = std::min(earliest, deadline);
      continue;
    }
    stream->state = Stream::State::Answered;  // nothing more is taken from it
    stream->request.body = std::string{};
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
    signal_writer();
  }
  return earliest;
}

// Resets every stream whose answer body is not sent by its deadline, and frees the body; returns the
// earliest deadline left. The bytes already taken into the output still go out before the reset.
Http2Connection::Clock::time_point Http2Connection::cut_overdue_answers(Clock::time_point now) {
  Clock::time_point earliest = Clock::time_point::max();
  for (auto& [stream_id, stream] : streams_) {
    if (stream->state != Stream::State::Answered || stream->response_body.empty()) continue;
    const Clock::time_point deadline = answer_deadline(stream->answered_at, stream->response_offset, limits_);
    if (now < deadline) {
      earliest = std::min(earliest, deadline);
      continue;
    }
    server_logger()->debug("HTTP/2 answer sent too slowly ({} of {} bytes); resetting its stream",
                           stream->response_offset, stream->response_body.size());
    body_owed_ -= stream->response_body.size() - stream->response_offset;
    stream->state = Stream::State::Cut;
    stream->response_body = std::string{};
    stream->response_offset = 0;
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
    signal_writer();
  }
  return earliest;
}

// Enforces the connection's time limits: the request body and answer deadlines, the write-stall
// limit and the idle limit (a GOAWAY, then the cut when even that does not get out).
net::awaitable<void> Http2Connection::watch() {
  while (!closed_) {
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = std::min(reset_overdue_bodies(now), cut_overdue_answers(now));
    if (body_owed_ > 0) {
      const Clock::time_point stalled_at = last_progress_ + limits_.stall_timeout;
      if (now >= stalled_at) {
        server_logger()->debug("HTTP/2 client stopped reading its answers; closing the connection");
        break;
      }
      wake = std::min(wake, stalled_at);
    }
    const Clock::duration allowed = goaway_sent_ ? Clock::duration{kGoawayGrace} : limits_.idle_timeout;
    const Clock::time_point idle_at = last_activity_ + allowed;
    if (now >= idle_at) {
      if (handlers_running_ > 0) {
        last_activity_ = now;  // no time limit while a handler runs
        continue;
      }
      if (goaway_sent_) break;  // the GOAWAY did not get out: cut the connection
      goaway_sent_ = true;
      last_activity_ = now;
      nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR);
      signal_writer();
      continue;
    }
    idle_timer_.expires_at(std::min(wake, idle_at));
    // Expiry or an earlier deadline (watch_until): either way everything is checked again.
    [[maybe_unused]] auto [expired] = co_await idle_timer_.async_wait(kTuple);
  }
  shut();
}

}  // namespace velkor::server::detail
