#pragma once
// Per execution context: every live CurlMulti on it, so that shutting the context down can end their
// transfers (whose handlers may own the handles themselves), and the one that requests sent without a
// client of their own share. Internal to curl_multi*.cpp.

#include "src/client/curl_multi.hpp"

#include <boost/asio/execution_context.hpp>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace velkor::client::detail {

// An Asio service: one per execution context, created on first use. Thread-safe.
class CurlMultiRegistry : public net::execution_context::service {
 public:
  static net::execution_context::id id;

  explicit CurlMultiRegistry(net::execution_context& context) : net::execution_context::service(context) {}

  // The registry of `executor`'s context.
  [[nodiscard]] static CurlMultiRegistry& of(const net::any_io_executor& executor);

  void add(const std::shared_ptr<CurlMulti::Impl>& impl);

  // False once the context has been shut down (the handle is closed already).
  [[nodiscard]] bool remove(CurlMulti::Impl* impl);

  // The shared handle, created on `executor` on first use and kept until the context is destroyed.
  [[nodiscard]] CurlMulti& shared(const net::any_io_executor& executor);

 private:
  // Closes every live handle; their transfers' handlers are destroyed uncalled.
  void shutdown() override;

  std::recursive_mutex mutex_;  // shared() creates a handle, which adds itself
  std::unordered_map<CurlMulti::Impl*, std::weak_ptr<CurlMulti::Impl>> live_;
  std::unique_ptr<CurlMulti> shared_;
  bool shut_down_ = false;
};

}  // namespace velkor::client::detail
