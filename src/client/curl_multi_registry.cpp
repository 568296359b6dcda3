/*
 * Keeps one service per execution context that records every live multi handle, keyed by raw
 * pointer and held by weak_ptr so the registry never keeps a handle alive. On shutdown it sets a
 * flag, collects the handles still alive under the lock, then closes each outside the lock,
 * gathering their transfers' handlers as orphans to destroy uncalled. The shared handle is created
 * lazily under the same lock and released last.
 */
#include "src/client/curl_multi_registry.hpp"

#include "src/client/curl_multi_impl.hpp"

#include <vector>

namespace velkor::client::detail {

net::execution_context::id CurlMultiRegistry::id;

CurlMultiRegistry& CurlMultiRegistry::of(const net::any_io_executor& executor) {
  return net::use_service<CurlMultiRegistry>(net::query(executor, net::execution::context));
}

void CurlMultiRegistry::add(const std::shared_ptr<CurlMulti::Impl>& impl) {
  std::lock_guard lock(mutex_);
  live_.emplace(impl.get(), impl);
}

bool CurlMultiRegistry::remove(CurlMulti::Impl* impl) {
  std::lock_guard lock(mutex_);
  live_.erase(impl);
  // Returns false after shutdown, telling the destructor the handle is closed already.
  return !shut_down_;
}

CurlMulti& CurlMultiRegistry::shared(const net::any_io_executor& executor) {
  std::lock_guard lock(mutex_);
  // The recursive mutex is needed here: constructing CurlMulti calls add on this same registry
  // while the lock is held.
  if (!shared_) shared_ = std::make_unique<CurlMulti>(executor);
  return *shared_;
}

void CurlMultiRegistry::shutdown() {
  std::vector<std::shared_ptr<CurlMulti::Impl>> impls;
  std::unique_ptr<CurlMulti> shared;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    for (auto& entry : live_) {
      if (auto impl = entry.second.lock()) impls.push_back(std::move(impl));
    }
    live_.clear();
    // The shared handle is moved out so that it is destroyed outside the lock, after the other
    // handles are closed.
    shared = std::move(shared_);
  }
  std::vector<CurlMulti::Impl::Handler> orphans;
  // Closing happens outside the lock, since destroying what a handler owns may destroy further
  // CurlMulti objects that call remove.
  for (auto& impl : impls) impl->close(&orphans);
  orphans.clear();  // may destroy frames that own further handles; those are closed already
  impls.clear();
  shared.reset();
}

}  // namespace velkor::client::detail
