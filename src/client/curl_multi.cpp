// CurlMulti's front: a transfer handed to the strand, its cancellation, and the handle's lifetime.

#include "src/client/curl_multi.hpp"

#include "src/client/curl_multi_impl.hpp"
#include "src/client/curl_multi_registry.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <utility>

namespace velkor::client::detail {
namespace {

// The handler's cancellation: the abort is posted to the strand, never run inside the signal.
struct Cancel {
  // A weak pointer, so a cancellation signal that outlives the multi handle finds nothing and does
  // nothing.
  std::weak_ptr<CurlMulti::Impl> impl;
  std::uint64_t id;
  void operator()(net::cancellation_type) const {
    if (auto self = impl.lock()) net::post(self->strand, [self, id = id] { self->abort(id); });
  }
};

}  // namespace

// Work is untracked so that the multi's own timers and waits never keep the context running;
// registering lets the context's shutdown close this handle.
CurlMulti::CurlMulti(const net::any_io_executor& executor) {
  const auto untracked = net::prefer(executor, net::execution::outstanding_work.untracked);
  CurlMultiRegistry& registry = CurlMultiRegistry::of(untracked);
  impl_ = std::make_shared<Impl>(untracked);
  impl_->registry = &registry;
  registry.add(impl_);
}

CurlMulti::~CurlMulti() {
  // remove gives false once the context has shut down, when the handle is closed already;
  // otherwise close(nullptr) gives each running transfer operation_aborted.
  if (!impl_->registry->remove(impl_.get())) return;
  net::dispatch(impl_->strand, [impl = impl_] { impl->close(nullptr); });
}

void CurlMulti::start(CURL* easy, net::any_completion_handler<Signature> handler) {
  // Ids need only be unique, so a relaxed increment is enough.
  auto op = std::make_unique<Impl::Op>(impl_->next_id.fetch_add(1, std::memory_order_relaxed), easy,
                                       std::move(handler));
  op->slot = net::get_associated_cancellation_slot(op->handler);
  // A work guard on the handler's own executor keeps that context from running out of work until
  // the handler is called.
  op->work.emplace(net::get_associated_executor(op->handler, impl_->inner));
  // The cancellation handler is installed only when the caller's token actually has a connected
  // slot.
  if (op->slot.is_connected()) op->slot.emplace<Cancel>(Cancel{impl_, op->id});
  net::dispatch(impl_->strand, [impl = impl_, op = std::move(op)]() mutable { impl->add(std::move(op)); });
}

CurlMulti& shared_multi(const net::any_io_executor& executor) {
  return CurlMultiRegistry::of(executor).shared(executor);
}

}  // namespace velkor::client::detail
