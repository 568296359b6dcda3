// What drives the multi handle: libcurl's descriptors watched by the context's reactor, and its
// timeout kept on one steady_timer.

#include "src/client/curl_multi_impl.hpp"

#include <boost/asio/post.hpp>

#include <unistd.h>

namespace velkor::client::detail {
namespace {

constexpr int kRead = 0;
constexpr int kWrite = 1;

}  // namespace

using boost::system::error_code;

// Applied once per call into libcurl rather than at every change it reports: a due time already
// reached is run from the queue, not through the reactor's timer; a timer already set for an earlier
// time is kept (it fires early, and on_timeout sets it again); otherwise the timer is set anew.
void CurlMulti::Impl::sync_timer() {
  if (closed) return;
  error_code ignored;
  if (!timer_due) {
    if (timer_set_for) {
      timer.cancel(ignored);
      timer_set_for.reset();
    }
    return;
  }
  if (*timer_due <= Clock::now()) {
    if (timeout_queued) return;
    timeout_queued = true;
    net::post(strand, [self = shared_from_this()] {
      self->timeout_queued = false;
      self->on_timeout();
    });
    return;
  }
  if (timer_set_for && *timer_set_for <= *timer_due) return;
  timer_set_for = *timer_due;
  timer.expires_at(*timer_due);
  timer.async_wait([self = shared_from_this()](error_code ec) {
    if (ec == net::error::operation_aborted) return;
    self->timer_set_for.reset();
    self->on_timeout();
  });
}

// libcurl's timeout may be due: acts on it when it is, else sets the timer for it.
void CurlMulti::Impl::on_timeout() {
  if (closed) return;
  if (timer_due && *timer_due <= Clock::now()) {
    timer_due.reset();  // libcurl reports its next timeout during the action
    act(CURL_SOCKET_TIMEOUT, 0);
    return;
  }
  sync_timer();
}

bool CurlMulti::Impl::watch(curl_socket_t fd, int what) {
  auto& slot = watches[fd];
  if (!slot) {
    auto fresh = std::make_shared<Watch>(strand, fd);
    error_code ec;
    fresh->descriptor.assign(fd, ec);
    if (ec) {
      watches.erase(fd);
      return false;
    }
    slot = std::move(fresh);
  }
  std::shared_ptr<Watch> w = slot;
  w->wanted = what;
  if ((what & CURL_POLL_IN) != 0 && !w->waiting[kRead]) arm(w, kRead);
  if ((what & CURL_POLL_OUT) != 0 && !w->waiting[kWrite]) arm(w, kWrite);
  return true;
}

void CurlMulti::Impl::forget(curl_socket_t fd) {
  auto it = watches.find(fd);
  if (it == watches.end()) return;
  std::shared_ptr<Watch> w = std::move(it->second);
  watches.erase(it);
  w->open = false;
  (void)w->descriptor.release();
}

void CurlMulti::Impl::arm(const std::shared_ptr<Watch>& w, int direction) {
  w->waiting[direction] = true;
  const auto type =
      direction == kRead ? net::posix::descriptor_base::wait_read : net::posix::descriptor_base::wait_write;
  w->descriptor.async_wait(type, [self = shared_from_this(), w, direction](error_code ec) {
    self->on_ready(w, direction, ec);
  });
}

void CurlMulti::Impl::on_ready(const std::shared_ptr<Watch>& w, int direction, error_code ec) {
  w->waiting[direction] = false;
  if (ec == net::error::operation_aborted || !w->open || closed) return;
  const int bit = direction == kRead ? CURL_POLL_IN : CURL_POLL_OUT;
  if (ec) {
    act(w->fd, CURL_CSELECT_ERR);  // libcurl fails the transfer; no new wait on a broken descriptor
    return;
  }
  if ((w->wanted & bit) == 0) return;  // libcurl no longer waits for this direction
  act(w->fd, direction == kRead ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
  if (w->open && !closed && (w->wanted & bit) != 0 && !w->waiting[direction]) arm(w, direction);
}

int CurlMulti::Impl::on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) noexcept {
  auto& self = *static_cast<Impl*>(user);
  try {
    if (what == CURL_POLL_REMOVE) {
      self.forget(fd);
      return 0;
    }
    if (self.closed) return 0;
    return self.watch(fd, what) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

// Only notes the time: sync_timer applies it once libcurl's call returns.
int CurlMulti::Impl::on_timer(CURLM*, long timeout_ms, void* user) noexcept {
  auto& self = *static_cast<Impl*>(user);
  if (timeout_ms < 0) {
    self.timer_due.reset();
  } else {
    self.timer_due = Clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  return 0;
}

// libcurl closes a socket: stop watching it first, so the reactor never holds a closed descriptor
// whose number the system may hand out again.
int CurlMulti::Impl::on_close_socket(void* user, curl_socket_t fd) noexcept {
  try {
    static_cast<Impl*>(user)->forget(fd);
  } catch (...) {
  }
  return ::close(fd);
}

}  // namespace velkor::client::detail
