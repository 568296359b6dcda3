#pragma once
// The state behind a CurlMulti: the multi handle, its running transfers, and the descriptors and timer
// through which the context's reactor drives it. Internal to curl_multi*.cpp.
//
// Split by job: curl_multi_transfers.cpp adds, ends and finishes transfers; curl_multi_events.cpp
// watches libcurl's sockets and timeout; curl_multi_registry.cpp ties the handles to their context.

#include "src/client/curl_multi.hpp"

#include <boost/asio/any_completion_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velkor::client::detail {

class CurlMultiRegistry;

struct CurlMulti::Impl : std::enable_shared_from_this<Impl> {
  using Handler = net::any_completion_handler<CurlMulti::Signature>;
  using WorkGuard = net::executor_work_guard<net::any_completion_executor>;
  using Clock = std::chrono::steady_clock;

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

  // A loop of an EventLoops is run by one thread, so its handlers are serial already; any other
  // context gets a strand. Without libcurl, or without a multi handle, `multi` stays null.
  explicit Impl(const net::any_io_executor& executor);
  ~Impl();

  // The rest runs on the strand only.

  // Starts `op`'s transfer, or completes it at once (operation_aborted once closed, CURLE_FAILED_INIT
  // without a multi handle or when libcurl refuses it).
  void add(std::unique_ptr<Op> op);

  // Ends the transfer `id` if it still runs: out of the multi handle (its connection closed), and
  // operation_aborted to its handler.
  void abort(std::uint64_t id);

  // Ends everything: transfers out of the handle, the handle cleaned up, descriptors released. The
  // transfers' handlers get operation_aborted, or with `orphans` are moved there to be destroyed
  // uncalled (the context is shutting down).
  void close(std::vector<Handler>* orphans);

  // Tells libcurl about an event (or the timer, with CURL_SOCKET_TIMEOUT) and finishes the transfers
  // that ended.
  void act(curl_socket_t fd, int mask);

  // Brings the reactor's timer in line with the time libcurl last asked for (see curl_multi_events.cpp).
  void sync_timer();

  // Stops watching `fd` and gives it back to libcurl (any wait still pending ends as aborted).
  void forget(curl_socket_t fd);

  // libcurl's callbacks, installed on the multi handle and on each transfer. They run inside the
  // curl_multi_* calls made on the strand, never throw, and return libcurl's error values.
  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) noexcept;
  static int on_timer(CURLM*, long timeout_ms, void* user) noexcept;
  static int on_close_socket(void* user, curl_socket_t fd) noexcept;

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
  CurlMultiRegistry* registry = nullptr;

 private:
  std::unique_ptr<Op> take(std::uint64_t id);
  // Hands (ec, code) to the op's handler on its own executor, never from inside this object's work.
  void complete(std::unique_ptr<Op> op, boost::system::error_code ec, CURLcode code);
  void on_timeout();
  bool watch(curl_socket_t fd, int what);
  void arm(const std::shared_ptr<Watch>& w, int direction);
  void on_ready(const std::shared_ptr<Watch>& w, int direction, boost::system::error_code ec);
};

}  // namespace velkor::client::detail
