// Many connections and many HTTP/2 streams at once on a multi-threaded server (also built with
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sstream>

#include "src/server/http_server.hpp"
#include "tests/server/http_test_support.hpp"

namespace velkor::server {
namespace {

// Answers after a short pause, so that handlers of different connections and streams overlap.
net::awaitable<http::HttpResponse> answer_later(std::string body) {
  // The timer runs on the coroutine's own executor, so each pause happens on the loop that serves
  // that connection or stream.
  net::steady_timer timer{co_await net::this_coro::executor};
  timer.expires_after(std::chrono::milliseconds{2});
  co_await timer.async_wait(net::use_awaitable);
  co_return http::HttpResponse{200, {{"X-Echo", "1"}}, std::move(body)};
}

// POST /echo goes through the JSON policy and echoes its body after "json "; every other request
// goes to the fallback and echoes its method and target.
std::shared_ptr<const Router> make_router() {
  auto router = std::make_shared<Router>();
  router->route("POST", "/echo", BodyPolicy::Json,
                [](http::HttpRequest request) { return answer_later("json " + request.body); });
  router->fallback([](http::HttpRequest request) { return answer_later(request.method + " " + request.target); });
  return router;
}

TEST(HttpServerConcurrency, ServesManyConnectionsAndStreamsAtOnce) {
  // The server runs four event loops, so connections are spread over several threads at once.
  test::TestServer server{make_router(), 4};
  constexpr int kClients = 8;
  constexpr int kRequestsEach = 20;
  // Each client thread writes only its own slot, so no lock is needed; an empty slot means every
  // request on that connection succeeded.
  std::vector<std::string> failures(kClients);

  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      test::RawClient client{server.port()};
      for (int i = 0; i < kRequestsEach; ++i) {
        const std::string tag = std::to_string(c) + "-" + std::to_string(i);
        std::string expected;
        // Even requests exercise the JSON route and odd ones the fallback, alternating on the same
        // keep-alive connection.
        if (i % 2 == 0) {
          const std::string body = "[\"" + tag + "\"]";
          client.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body);
          expected = "json " + body;
        } else {
          client.send("GET /item/" + tag + " HTTP/1.1\r\nHost: t\r\n\r\n");
          expected = "GET /item/" + tag;
        }
        const auto response = client.read_response();
        if (!response || response->status != 200 || response->body != expected) {
          failures[c] = "request " + tag + " failed";
          // The first failure is recorded, and that client then stops sending.
          return;
        }
      }
    });
  }

  std::string urls;
  for (int i = 0; i < 30; ++i) urls += " " + server.url("/stream/" + std::to_string(i));
  // nghttp runs while the HTTP/1.1 clients are still busy, fetching 30 paths as streams of one
  // HTTP/2 connection; -n discards the bodies and -s prints a statistics row for each stream.
  const std::string h2_output = test::run_command("nghttp -n -s" + urls + " 2>&1");

  for (auto& client : clients) client.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");

  std::istringstream lines{h2_output};
  std::string line;
  int answered = 0;
  while (std::getline(lines, line)) {
    std::istringstream row{line};
    std::string id, end, start, process, code, size, path;
    // Only statistics rows have seven fields and a path starting with /stream/; header and other
    // output lines fail this test and are skipped.
    if (row >> id >> end >> start >> process >> code >> size >> path && path.rfind("/stream/", 0) == 0) {
      EXPECT_EQ(code, "200") << h2_output;
      ++answered;
    }
  }
  // Every one of the 30 streams must appear with status 200.
  EXPECT_EQ(answered, 30) << h2_output;
}

}  // namespace
}  // namespace velkor::server
