#include "src/state/async_rw_lock.hpp"

#include <cassert>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velkor::state {

struct AsyncRwLock::Waiter {
  bool exclusive;
  net::any_io_executor executor;  // the waiting coroutine's executor
  net::any_completion_handler<void()> resume;
};

namespace {

// Resumes `resume` through `executor`: never inline in the caller.
void post_resume(const net::any_io_executor& executor, net::any_completion_handler<void()> resume) {
  net::post(executor, [resume = std::move(resume)]() mutable { std::move(resume)(); });
}

}  // namespace

AsyncRwLock::AsyncRwLock() = default;

AsyncRwLock::~AsyncRwLock() {
  assert(queue_.empty() && readers_ == 0 && !writer_);
}

std::size_t AsyncRwLock::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool AsyncRwLock::try_take(bool exclusive) {
  if (!queue_.empty() || writer_) return false;
  if (exclusive) {
    if (readers_ != 0) return false;
    writer_ = true;
  } else {
    ++readers_;
  }
  return true;
}

net::awaitable<void> AsyncRwLock::acquire(bool exclusive) {
  {
    std::lock_guard lock(mutex_);
    if (try_take(exclusive)) co_return;
  }
  // The state may have changed since the check above, so the initiation checks again under the
  // mutex before it queues the request.
  co_await net::async_initiate<const net::use_awaitable_t<>&, void()>(
      [this, exclusive](auto handler) {
        net::any_io_executor executor = net::get_associated_executor(handler);
        {
          std::lock_guard lock(mutex_);
          if (!try_take(exclusive)) {
            queue_.push_back(Waiter{exclusive, std::move(executor), std::move(handler)});
            return;
          }
        }
        post_resume(executor, std::move(handler));
      },
      net::use_awaitable);
}

net::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
  co_await acquire(false);
  co_return ReadGuard(this);
}

net::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
  co_await acquire(true);
  co_return WriteGuard(this);
}

void AsyncRwLock::release(bool exclusive) noexcept {
  std::list<Waiter> granted;
  {
    std::lock_guard lock(mutex_);
    if (exclusive) {
      assert(writer_);
      writer_ = false;
    } else {
      assert(readers_ > 0);
      --readers_;
    }
    // Grant from the head: one writer when the lock is free, or every consecutive reader.
    while (!queue_.empty() && !writer_) {
      if (queue_.front().exclusive) {
        if (readers_ != 0) break;
        writer_ = true;
      } else {
        ++readers_;
      }
      granted.splice(granted.end(), queue_, queue_.begin());
    }
  }
  // Each waiter resumes on its own executor, after the mutex is given back.
  for (Waiter& waiter : granted) post_resume(waiter.executor, std::move(waiter.resume));
}

}  // namespace velkor::state
