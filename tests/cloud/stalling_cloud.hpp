#pragma once
// A cloud on a loopback port that answers too little: for each request it writes a scripted prefix of
// an answer (possibly nothing at all) and then holds the connection open without another byte.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace velkor::cloud::testing {

class StallingCloud {
 public:
  /// The bytes written for a request whose target ends with the key.
  using Replies = std::map<std::string, std::string>;

  /// `fallback`: the bytes written for any request that `replies` does not name. Only the request head
  /// is read. With no replies at all, no request gets a single byte.
  explicit StallingCloud(Replies replies = {}, std::string fallback = {})
      : replies_(std::move(replies)), fallback_(std::move(fallback)) {
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  StallingCloud(const StallingCloud&) = delete;
  StallingCloud& operator=(const StallingCloud&) = delete;
  /// Closes every held connection.
  ~StallingCloud() {
    io_.stop();
    thread_.join();
  }

  [[nodiscard]] std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  [[nodiscard]] std::size_t requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  using tcp = boost::asio::ip::tcp;

  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor_.async_accept(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec) co_return;
      boost::asio::co_spawn(io_, serve(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> serve(tcp::socket socket) {
    boost::system::error_code ec;
    std::string head;
    co_await boost::asio::async_read_until(socket, boost::asio::dynamic_buffer(head), "\r\n\r\n",
                                           boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return;
    const std::string_view line(head.data(), head.find("\r\n"));
    const std::string_view target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
    const std::string* reply = &fallback_;
    for (const auto& [suffix, bytes] : replies_) {
      if (target.ends_with(suffix)) reply = &bytes;
    }
    {
      std::lock_guard lock(mutex_);
      ++requests_;
    }
    co_await boost::asio::async_write(socket, boost::asio::buffer(*reply),
                                      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    // Hold the connection until the server is destroyed.
    boost::asio::steady_timer forever(io_, boost::asio::steady_timer::time_point::max());
    co_await forever.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }

  Replies replies_;
  std::string fallback_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::size_t requests_ = 0;
};

}  // namespace velkor::cloud::testing
