#pragma once
// Runs libcurl transfers on an Asio execution context: one multi handle whose sockets and timer are
// watched by the context's reactor (libcurl's multi-socket interface), so waiting on the network holds
// no thread.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/system/error_code.hpp>

#include <curl/curl.h>

#include <memory>

namespace velkor::client::detail {

namespace net = boost::asio;

// One libcurl multi handle driven by an execution context. Every call into libcurl for this handle, and
// every libcurl callback of the transfers it runs, happens on one strand of the context, so the handle
// is safe whether the context is run by one thread or by several. A loop of an EventLoops, which one
// thread runs, is used as it is (its handlers never overlap), without the cost of a strand.
//
// Sockets: libcurl's own descriptors are watched in place (assigned to the reactor and released again
// before libcurl closes them); nothing is copied or owned here.
//
// Lifetime: the context must outlive the object. Destroying the object ends the transfers still running:
// each is removed from the handle (its connection closed) and completes with operation_aborted. When
// the context itself is shut down first, running transfers are removed the same way and their handlers
// are destroyed without being called, as Asio does for its own operations.
//
// Thread-safety: async_perform may be called from any thread of the context; destroy the object on a
// thread of the context (or after it stopped).
class CurlMulti {
 public:
  // (error, result): error is operation_aborted when the transfer was cancelled or the multi handle
  // went away before it ended, and empty otherwise; result is libcurl's result of the transfer
  // (CURLE_OK for a complete one; CURLE_FAILED_INIT when the transfer could not be started).
  using Signature = void(boost::system::error_code, CURLcode);

  // Drives a new multi handle on `executor`'s context. Throws std::bad_alloc; when libcurl cannot be
  // loaded or cannot create a multi handle, every later transfer completes with CURLE_FAILED_INIT.
  explicit CurlMulti(const net::any_io_executor& executor);
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  // Runs the transfer set up on `easy` to its end. The handle must stay alive, and must not be touched,
  // until the completion handler runs; it is out of the multi handle again by then, ready to be cleaned
  // up or reused. Its CURLOPT_PRIVATE and CURLOPT_CLOSESOCKETFUNCTION/DATA are set here.
  //
  // Cancellation (the handler's cancellation slot; terminal, partial and total alike): the transfer is
  // removed from the multi handle at once, which closes its connection, and the operation completes
  // with operation_aborted.
  template <class Token>
  auto async_perform(CURL* easy, Token&& token) {
    return net::async_initiate<Token, Signature>(
        [this](auto handler, CURL* h) { start(h, net::any_completion_handler<Signature>(std::move(handler))); },
        token, easy);
  }

  struct Impl;

 private:
  void start(CURL* easy, net::any_completion_handler<Signature> handler);

  std::shared_ptr<Impl> impl_;
};

// The multi handle that `executor`'s context shares among all requests sent without a client of their
// own, created on first use and kept until the context is destroyed. Thread-safe.
[[nodiscard]] CurlMulti& shared_multi(const net::any_io_executor& executor);

}  // namespace velkor::client::detail
