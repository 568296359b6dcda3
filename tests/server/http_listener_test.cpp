// The listening socket and the accept loop.
#include "src/server/http_server.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <thread>

#include "tests/server/http_server_fixture.hpp"
#include "tests/server/http_test_support.hpp"

namespace velkor::server {
namespace {

// Collects the formatted log lines in memory.
class MemorySink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text() {
    std::lock_guard lock{mutex_};
    return text_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    text_.append(message.payload.data(), message.payload.size());
    text_ += '\n';
  }
  void flush_() override {}

 private:
  std::string text_;
};

TEST(Listener, ATakenPortIsAnErrorValueWithTheSystemText) {
  net::io_context ioc;
  auto first = open_listener(ioc.get_executor(), {net::ip::address_v4::loopback(), 0});
  ASSERT_TRUE(first);
  const net::ip::tcp::endpoint taken = first->local_endpoint();
  auto second = open_listener(ioc.get_executor(), taken);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Address already in use");
}

TEST(Serve, AnAcceptErrorIsLoggedAndAcceptingResumes) {
  auto sink = std::make_shared<MemorySink>();
  const auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("proxy", sink));
  auto recorder = std::make_shared<test::Recorder>();
  test::TestServer server{test::make_router(recorder)};

  // Shutting a listening socket makes it stop listening: accept() then fails with EINVAL, an error
  // of the listener rather than of one connection.
  ASSERT_EQ(::shutdown(server.listener(), SHUT_RD), 0);
  bool logged = false;
  for (int i = 0; i < 500 && !logged; ++i) {
    logged = sink->text().find("accept error: Invalid argument") != std::string::npos;
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  EXPECT_TRUE(logged) << sink->text();

  // Listening again (Linux binds a new port): the loop, still running, accepts and serves.
  ASSERT_EQ(::listen(server.listener(), 16), 0);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(server.listener(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  test::RawClient client{ntohs(address.sin_port)};
  ASSERT_TRUE(client.send("GET /late HTTP/1.1\r\nHost: test\r\n\r\n"));
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200u);
  spdlog::set_default_logger(previous);
}

}  // namespace
}  // namespace velkor::server
