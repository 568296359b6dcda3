// The multi handle's transfers: started, ended on request, and finished when libcurl reports them done.

#include "src/client/curl_multi_impl.hpp"

#include "src/client/curl_library.hpp"
#include "src/runtime/event_loops.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <utility>

namespace velkor::client::detail {

using boost::system::error_code;

// When libcurl is missing or multi_init fails, `multi` stays null and every add completes with
// CURLE_FAILED_INIT.
CurlMulti::Impl::Impl(const net::any_io_executor& executor)
    : inner(executor),
      strand(runtime::EventLoops::of(executor) != nullptr ? executor : net::any_io_executor(net::make_strand(executor))),
      timer(strand) {
  if (curl_api() == nullptr) return;
  multi = curl_api()->multi_init();
  if (multi == nullptr) return;
  // Both callbacks receive this raw pointer as user data; it stays valid because the destructor
  // closes the handle before the Impl goes away.
  curl_api()->multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
  curl_api()->multi_setopt(multi, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
  curl_api()->multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
  curl_api()->multi_setopt(multi, CURLMOPT_TIMERDATA, static_cast<void*>(this));
}

CurlMulti::Impl::~Impl() {
  std::vector<Handler> orphans;
  // By destruction time no handler can be called any more, so the handlers go to `orphans` and are
  // destroyed uncalled.
  close(&orphans);
}

void CurlMulti::Impl::add(std::unique_ptr<Op> op) {
  if (closed) return complete(std::move(op), net::error::operation_aborted, CURLE_OK);
  if (multi == nullptr) return complete(std::move(op), {}, CURLE_FAILED_INIT);
  Op& raw = *op;
  // The op is owned by `ops` before libcurl sees the handle; its address, stored as
  // CURLOPT_PRIVATE, stays stable because it lives behind a unique_ptr.
  ops.emplace(raw.id, std::move(op));
  curl_api()->easy_setopt(raw.easy, CURLOPT_PRIVATE, static_cast<void*>(&raw));
  curl_api()->easy_setopt(raw.easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close_socket);
  curl_api()->easy_setopt(raw.easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
  // When libcurl refuses the handle, the op is taken back out of `ops` and completed with
  // CURLE_FAILED_INIT.
  if (curl_api()->multi_add_handle(multi, raw.easy) != CURLM_OK) complete(take(raw.id), {}, CURLE_FAILED_INIT);
  // Adding a handle makes libcurl report a new timeout through on_timer, which only sync_timer
  // applies.
  sync_timer();
}

void CurlMulti::Impl::abort(std::uint64_t id) {
  // take gives null when the transfer already finished or was aborted, so a late or repeated
  // cancellation does nothing.
  auto op = take(id);
  if (!op) return;
  curl_api()->multi_remove_handle(multi, op->easy);
  complete(std::move(op), net::error::operation_aborted, CURLE_OK);
  sync_timer();
}

void CurlMulti::Impl::close(std::vector<Handler>* orphans) {
  if (closed) return;
  closed = true;
  error_code ignored;
  timer.cancel(ignored);
  // The ops are moved out first so that no later path can find them while the handles are removed
  // and the multi handle is cleaned up.
  auto pending = std::move(ops);
  ops.clear();
  for (auto& entry : pending) {
    // Every easy handle leaves the multi handle before multi_cleanup, and each ends up out of it
    // as async_perform promises.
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
    // The slot is cleared so the caller's cancellation signal no longer reaches this closed
    // object, and releasing the work guard lets the handler's context stop.
    if (op.slot.is_connected()) op.slot.clear();
    orphans->push_back(std::move(op.handler));
    op.work.reset();
  }
}

std::unique_ptr<CurlMulti::Impl::Op> CurlMulti::Impl::take(std::uint64_t id) {
  auto it = ops.find(id);
  if (it == ops.end()) return nullptr;
  auto op = std::move(it->second);
  ops.erase(it);
  return op;
}

void CurlMulti::Impl::complete(std::unique_ptr<Op> op, error_code ec, CURLcode code) {
  if (op->slot.is_connected()) op->slot.clear();
  // Posting to `inner` keeps the handler from running inside act or a libcurl callback; the
  // handler then runs on its own associated executor, and the work guard is released only with the
  // posted function.
  net::post(inner, [handler = std::move(op->handler), work = std::move(op->work), ec, code]() mutable {
    auto executor = net::get_associated_executor(handler);
    net::dispatch(executor, [handler = std::move(handler), ec, code]() mutable { std::move(handler)(ec, code); });
  });
}

void CurlMulti::Impl::act(curl_socket_t fd, int mask) {
  if (closed || multi == nullptr) return;
  int running = 0;
  curl_api()->multi_socket_action(multi, fd, mask, &running);
  int left = 0;
  // Every queued message is drained, since one action can finish several transfers.
  while (CURLMsg* message = curl_api()->multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;
    Op* raw = nullptr;
    curl_api()->easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
    curl_api()->multi_remove_handle(multi, easy);
    // A handle without CURLOPT_PRIVATE set is only removed; take then skips a transfer already
    // aborted.
    if (raw == nullptr) continue;
    if (auto op = take(raw->id)) complete(std::move(op), {}, code);
  }
  // The timer is synced once per call into libcurl, after all the timeouts that libcurl reported
  // during it.
  sync_timer();
}

}  // namespace velkor::client::detail
