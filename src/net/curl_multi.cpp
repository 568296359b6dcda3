#include "src/net/curl_multi.hpp"

#include "src/net/curl_library.hpp"
#include "src/net/event_loops.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velkor::platform::detail {
namespace {

using Handler = net::any_completion_handler<CurlMulti::Signature>;
using WorkGuard = net::executor_work_guard<net::any_completion_executor>;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr int kRead = 0;
constexpr int kWrite = 1;

class Registry;

}  // namespace

bool curl_ready() {
  static const CURLcode code = curl_api()->global_init(CURL_GLOBAL_DEFAULT);
  return code == CURLE_OK;
}

// One running transfer.
struct Op {
  // Asio 1.81's move assignment of any_completion_handler recurses without end: move-construct only.
  Op(std::uint64_t i, CURL* e, Handler&& h) : id(i), easy(e), handler(std::move(h)) {}

  std::uint64_t id = 0;
  CURL* easy = nullptr;
  Handler handler;
  std::optional<WorkGuard> work;  // keeps the handler's context from running out of work until it is called
  net::cancellation_slot slot;
};

// One of libcurl's descriptors, watched by the reactor without being owned.
struct Watch {
  Watch(const net::any_io_executor& serial, curl_socket_t s) : descriptor(serial), fd(s) {}
  net::posix::stream_descriptor descriptor;
  curl_socket_t fd;
  int wanted = 0;  // CURL_POLL_IN and CURL_POLL_OUT bits
  bool waiting[2] = {false, false};
  bool open = true;
};

struct CurlMulti::Impl : std::enable_shared_from_this<Impl> {
  // A loop of an EventLoops is run by one thread, so its handlers are serial already; any other
  // context gets a strand.
  explicit Impl(const net::any_io_executor& executor)
      : inner(executor),
        strand(EventLoops::of(executor) != nullptr ? executor : net::any_io_executor(net::make_strand(executor))),
        timer(strand) {
    if (curl_api() == nullptr) return;
    multi = curl_api()->multi_init();
    if (multi == nullptr) return;
    curl_api()->multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    curl_api()->multi_setopt(multi, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
    curl_api()->multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl_api()->multi_setopt(multi, CURLMOPT_TIMERDATA, static_cast<void*>(this));
  }

  ~Impl() {
    std::vector<Handler> orphans;
    close(&orphans);
  }

  // The rest runs on the strand only.

  void add(std::unique_ptr<Op> op) {
    if (closed) return complete(std::move(op), net::error::operation_aborted, CURLE_OK);
    if (multi == nullptr) return complete(std::move(op), {}, CURLE_FAILED_INIT);
    Op& raw = *op;
    ops.emplace(raw.id, std::move(op));
    curl_api()->easy_setopt(raw.easy, CURLOPT_PRIVATE, static_cast<void*>(&raw));
    curl_api()->easy_setopt(raw.easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close_socket);
    curl_api()->easy_setopt(raw.easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
    if (curl_api()->multi_add_handle(multi, raw.easy) != CURLM_OK) complete(take(raw.id), {}, CURLE_FAILED_INIT);
    sync_timer();
  }

  // Ends the transfer `id` if it still runs: out of the multi handle (its connection closed), and
  // operation_aborted to its handler.
  void abort(std::uint64_t id) {
    auto op = take(id);
    if (!op) return;
    curl_api()->multi_remove_handle(multi, op->easy);
    complete(std::move(op), net::error::operation_aborted, CURLE_OK);
    sync_timer();
  }

  // Ends everything: transfers out of the handle, the handle cleaned up, descriptors released. The
  // transfers' handlers get operation_aborted, or with `orphans` are moved there to be destroyed
  // uncalled (the context is shutting down).
  void close(std::vector<Handler>* orphans) {
    if (closed) return;
    closed = true;
    error_code ignored;
    timer.cancel(ignored);
    auto pending = std::move(ops);
    ops.clear();
    for (auto& entry : pending) {
      if (multi != nullptr) curl_api()->multi_remove_handle(multi, entry.second->easy);
    }
    if (multi != nullptr) curl_api()->multi_cleanup(std::exchange(multi, nullptr));
    while (!watches.empty()) forget(watches.begin()->first);
    for (auto& entry : pending) {
      if (orphans == nullptr) {
        complete(std::move(entry.second), net::error::operation_aborted, CURLE_OK);
        continue;
      }
      Op& op = *entry.second;
      if (op.slot.is_connected()) op.slot.clear();
      orphans->push_back(std::move(op.handler));
      op.work.reset();
    }
  }

  std::unique_ptr<Op> take(std::uint64_t id) {
    auto it = ops.find(id);
    if (it == ops.end()) return nullptr;
    auto op = std::move(it->second);
    ops.erase(it);
    return op;
  }

  // Hands (ec, code) to the op's handler on its own executor, never from inside this object's work.
  void complete(std::unique_ptr<Op> op, error_code ec, CURLcode code) {
    if (op->slot.is_connected()) op->slot.clear();
    net::post(inner,
              [handler = std::move(op->handler), work = std::move(op->work), ec, code]() mutable {
                auto executor = net::get_associated_executor(handler);
                net::dispatch(executor, [handler = std::move(handler), ec, code]() mutable {
                  std::move(handler)(ec, code);
                });
              });
  }

  // Tells libcurl about an event (or the timer, with CURL_SOCKET_TIMEOUT) and finishes the transfers
  // that ended.
  void act(curl_socket_t fd, int mask) {
    if (closed || multi == nullptr) return;
    int running = 0;
    curl_api()->multi_socket_action(multi, fd, mask, &running);
    int left = 0;
    while (CURLMsg* message = curl_api()->multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      Op* raw = nullptr;
      curl_api()->easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
      curl_api()->multi_remove_handle(multi, easy);
      if (raw == nullptr) continue;
      if (auto op = take(raw->id)) complete(std::move(op), {}, code);
    }
    sync_timer();
  }

  // Brings the reactor's timer in line with the time libcurl last asked for (timer_due), once per
  // call into libcurl rather than at every change it reports: a due time already reached is run
  // from the queue, not through the reactor's timer; a timer already set for an earlier time is
  // kept (it fires early, and on_timer_fired sets it again); otherwise the timer is set anew.
  void sync_timer() {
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
  void on_timeout() {
    if (closed) return;
    if (timer_due && *timer_due <= Clock::now()) {
      timer_due.reset();  // libcurl reports its next timeout during the action
      act(CURL_SOCKET_TIMEOUT, 0);
      return;
    }
    sync_timer();
  }

  bool watch(curl_socket_t fd, int what) {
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

  // Stops watching `fd` and gives it back to libcurl (any wait still pending ends as aborted).
  void forget(curl_socket_t fd) {
    auto it = watches.find(fd);
    if (it == watches.end()) return;
    std::shared_ptr<Watch> w = std::move(it->second);
    watches.erase(it);
    w->open = false;
    (void)w->descriptor.release();
  }

  void arm(const std::shared_ptr<Watch>& w, int direction) {
    w->waiting[direction] = true;
    const auto type = direction == kRead ? net::posix::descriptor_base::wait_read
                                         : net::posix::descriptor_base::wait_write;
    w->descriptor.async_wait(type, [self = shared_from_this(), w, direction](error_code ec) {
      self->on_ready(w, direction, ec);
    });
  }

  void on_ready(const std::shared_ptr<Watch>& w, int direction, error_code ec) {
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

  // libcurl's callbacks: they run inside the curl_multi_* calls made above, so on the strand. They
  // never throw; an error is returned as libcurl's error value.

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) noexcept {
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
  static int on_timer(CURLM*, long timeout_ms, void* user) noexcept {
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
  static int on_close_socket(void* user, curl_socket_t fd) noexcept {
    try {
      static_cast<Impl*>(user)->forget(fd);
    } catch (...) {
    }
    return ::close(fd);
  }

  net::any_io_executor inner;   // the context's executor, not counted as work
  net::any_io_executor strand;  // where everything runs: `inner` itself when one thread runs it, else a strand
  net::steady_timer timer;
  std::optional<Clock::time_point> timer_due;      // when libcurl wants its timeout action; none: never
  std::optional<Clock::time_point> timer_set_for;  // what `timer` waits for; none: it does not wait
  bool timeout_queued = false;                     // a timeout action is posted to the strand
  CURLM* multi = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
  std::unordered_map<std::uint64_t, std::unique_ptr<Op>> ops;
  std::atomic<std::uint64_t> next_id{1};
  bool closed = false;
  Registry* registry = nullptr;
};

namespace {

// Per execution context: every live multi handle on it (so that shutting the context down can end
// their transfers, whose handlers may own the handles themselves) and the shared one.
class Registry : public net::execution_context::service {
 public:
  static net::execution_context::id id;

  explicit Registry(net::execution_context& context) : net::execution_context::service(context) {}

  void add(const std::shared_ptr<CurlMulti::Impl>& impl) {
    std::lock_guard lock(mutex_);
    live_.emplace(impl.get(), impl);
  }

  // False once the context has been shut down (the handle is closed already).
  bool remove(CurlMulti::Impl* impl) {
    std::lock_guard lock(mutex_);
    live_.erase(impl);
    return !shut_down_;
  }

  CurlMulti& shared(const net::any_io_executor& executor) {
    std::lock_guard lock(mutex_);
    if (!shared_) shared_ = std::make_unique<CurlMulti>(executor);
    return *shared_;
  }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<CurlMulti::Impl>> impls;
    std::unique_ptr<CurlMulti> shared;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      for (auto& entry : live_) {
        if (auto impl = entry.second.lock()) impls.push_back(std::move(impl));
      }
      live_.clear();
      shared = std::move(shared_);
    }
    std::vector<Handler> orphans;
    for (auto& impl : impls) impl->close(&orphans);
    orphans.clear();  // may destroy frames that own further handles; those are closed already
    impls.clear();
    shared.reset();
  }

  std::recursive_mutex mutex_;  // shared() creates a handle, which adds itself
  std::unordered_map<CurlMulti::Impl*, std::weak_ptr<CurlMulti::Impl>> live_;
  std::unique_ptr<CurlMulti> shared_;
  bool shut_down_ = false;
};

net::execution_context::id Registry::id;

Registry& registry_of(const net::any_io_executor& executor) {
  return net::use_service<Registry>(net::query(executor, net::execution::context));
}

// The handler's cancellation: the abort is posted to the strand, never run inside the signal.
struct Cancel {
  std::weak_ptr<CurlMulti::Impl> impl;
  std::uint64_t id;
  void operator()(net::cancellation_type) const {
    if (auto self = impl.lock()) net::post(self->strand, [self, id = id] { self->abort(id); });
  }
};

}  // namespace

CurlMulti::CurlMulti(const net::any_io_executor& executor) {
  const auto untracked = net::prefer(executor, net::execution::outstanding_work.untracked);
  Registry& registry = registry_of(untracked);
  impl_ = std::make_shared<Impl>(untracked);
  impl_->registry = &registry;
  registry.add(impl_);
}

CurlMulti::~CurlMulti() {
  if (!impl_->registry->remove(impl_.get())) return;
  net::dispatch(impl_->strand, [impl = impl_] { impl->close(nullptr); });
}

void CurlMulti::start(CURL* easy, Handler handler) {
  auto op = std::make_unique<Op>(impl_->next_id.fetch_add(1, std::memory_order_relaxed), easy, std::move(handler));
  op->slot = net::get_associated_cancellation_slot(op->handler);
  op->work.emplace(net::get_associated_executor(op->handler, impl_->inner));
  if (op->slot.is_connected()) op->slot.emplace<Cancel>(Cancel{impl_, op->id});
  net::dispatch(impl_->strand, [impl = impl_, op = std::move(op)]() mutable { impl->add(std::move(op)); });
}

CurlMulti& shared_multi(const net::any_io_executor& executor) {
  return registry_of(executor).shared(executor);
}

}  // namespace velkor::platform::detail
