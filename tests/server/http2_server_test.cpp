// HTTP/2 by prior knowledge on the same port, driven by the curl command.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "src/server/http_server.hpp"
#include "tests/server/http2_test_client.hpp"
#include "tests/server/http_server_fixture.hpp"
#include "tests/server/http_test_support.hpp"

namespace velkor::server {
namespace {

// Filled from curl's output; when the head terminator or the trailing summary is missing, status
// stays 0 and version stays empty, so a failed run shows up as a status mismatch with `raw`
// printed beside it.
struct CurlAnswer {
  unsigned status = 0;
  std::string version;  // curl's %{http_version}: "2" for HTTP/2
  http::HeaderList headers;
  std::string body;
  std::string raw;  // everything curl printed, for failure messages
};

// Runs curl with HTTP/2 prior knowledge; `args` go before the URL.
CurlAnswer curl(const std::string& args, const std::string& url) {
  CurlAnswer answer;
  // `-D -` puts the response head on stdout ahead of the body, `-w` appends "\n--<code> <version>"
  // after the body, and `2>&1` folds curl's own error text into `raw`; `args` and the URL are
  // spliced into a shell command.
  answer.raw = test::run_command("curl -sS --http2-prior-knowledge -D - -w '\\n--%{http_code} %{http_version}' " +
                                 args + " '" + url + "' 2>&1");
  // Traced on "HTTP/2 200\r\nx-up: 1\r\n\r\nhello\n--200 2": head_end is the first blank line, and
  // tail, found from the end so that a body holding "\n--" is kept whole, is the start of the
  // summary; the body is then "hello" and the summary is "200 2".
  const std::size_t head_end = answer.raw.find("\r\n\r\n");
  const std::size_t tail = answer.raw.rfind("\n--");
  // The tail must come after the head, or the substring lengths below would underflow.
  if (head_end == std::string::npos || tail == std::string::npos || tail < head_end) return answer;
  std::istringstream head{answer.raw.substr(0, head_end)};
  std::string line;
  // Skips the status line, for example "HTTP/2 200"; the status comes from the summary instead.
  std::getline(head, line);  // status line
  while (std::getline(head, line)) {
    // getline splits on '\n' only, so each line still ends in the '\r' of CRLF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(": ");
    // A line without ": " is skipped; names keep curl's spelling, and repeats keep their order.
    if (colon != std::string::npos) answer.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  answer.body = answer.raw.substr(head_end + 4, tail - head_end - 4);
  std::istringstream summary{answer.raw.substr(tail + 3)};
  summary >> answer.status >> answer.version;
  return answer;
}

// Waits until `expected` requests are inside this handler at once (or gives up after about ten
// seconds and answers 503): only streams served in parallel can all be answered 200.
net::awaitable<http::HttpResponse> meet(std::atomic<int>& arrived, int expected) {
  // Each stream's handler counts itself in, then polls every 10 ms, at most 1000 times. A server
  // that ran a connection's streams one after another would keep the first handler waiting until
  // it gave up.
  ++arrived;
  net::steady_timer timer{co_await net::this_coro::executor};
  for (int i = 0; i < 1000 && arrived.load() < expected; ++i) {
    timer.expires_after(std::chrono::milliseconds{10});
    co_await timer.async_wait(net::use_awaitable);
  }
  // `>=` rather than `==`: once all have arrived, every waiter, including late ones, answers 200.
  co_return http::HttpResponse{arrived.load() >= expected ? 200u : 503u, {}, "met"};
}

// Each test builds a fresh fixture, so `arrived_` and the recorder start empty.
class Http2Server : public ::testing::Test {
 protected:
  static constexpr int kParallel = 6;

  std::shared_ptr<const Router> make_router() {
    auto router = std::make_shared<Router>();
    // Records the request and answers with its body size; JsonRoutePolicy checks which requests
    // the Json policy lets through to it.
    router->route("POST", "/echo", BodyPolicy::Json, [this](http::HttpRequest request) -> net::awaitable<http::HttpResponse> {
      recorder_.add(request);
      co_return http::HttpResponse{200, {}, "got " + std::to_string(request.body.size())};
    });
    router->route("GET", "/meet", BodyPolicy::Raw,
                  [this](http::HttpRequest) { return meet(arrived_, kParallel); });
    // Records every request it receives, `/throw` included, before any answer, so a recorder count
    // of 0 proves that no handler ran at all.
    router->fallback([this](http::HttpRequest request) -> net::awaitable<http::HttpResponse> {
      recorder_.add(request);
      if (request.path() == "/throw") throw std::runtime_error("handler exploded");
      // Answers with contradictory framing headers and connection headers; over HTTP/2 only
      // `x-up`, both cookies and a fresh `content-length: 5` may survive.
      if (request.path() == "/framing") {
        co_return http::HttpResponse{200,
                               {{"Content-Length", "999"},
                                {"Transfer-Encoding", "chunked"},
                                {"Connection", "keep-alive"},
                                {"Keep-Alive", "timeout=5"},
                                {"X-Up", "1"},
                                {"Set-Cookie", "a=1"},
                                {"Set-Cookie", "b=2"}},
                               "hello"};
      }
      // A HEAD answer with a length but no body; the test expects the handler's 42 to reach the
      // client.
      if (request.method == "HEAD") co_return http::HttpResponse{200, {{"Content-Length", "42"}}, {}};
      // A GET carries no body, which gives "fallback GET ".
      co_return http::HttpResponse{200, {}, "fallback " + request.method + " " + request.body};
    });
    return router;
  }

  // Writes `size` copies of `fill` to a file so that curl can send it with `@path` or through
  // stdin.
  std::string write_file(const std::string& name, std::size_t size, char fill) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream{path, std::ios::binary} << std::string(size, fill);
    return path;
  }

  // Declared before `server_`, so the fields the router's lambdas reach through `this` are built
  // before the server and destroyed after it.
  test::Recorder recorder_;
  std::atomic<int> arrived_{0};
  test::TestServer server_{make_router(), 4};
};

TEST_F(Http2Server, HandlersSeeTheSameRequestShapeAsOverHttp1) {
  const CurlAnswer answer =
      curl("-H 'X-A: 1' -H 'X-B: 2' -H 'X-A: 3'", server_.url("/v1/models?limit=2"));
  ASSERT_EQ(answer.status, 200u) << answer.raw;
  EXPECT_EQ(answer.version, "2");
  EXPECT_EQ(answer.body, "fallback GET ");
  const http::HttpRequest seen = recorder_.last();
  EXPECT_EQ(seen.http_version, 20);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/v1/models?limit=2");
  ASSERT_FALSE(seen.headers.empty());
  // The host header comes first, built from the :authority pseudo-header.
  EXPECT_EQ(seen.headers.front(),
            (std::pair<std::string, std::string>{"host", "127.0.0.1:" + std::to_string(server_.port())}));
  http::HeaderList custom;
  for (const auto& header : seen.headers) {
    // `rfind(prefix, 0) == 0` tests whether the name starts with "x-"; names arrive in lowercase
    // and the repeated x-a keeps its place.
    if (header.first.rfind("x-", 0) == 0) custom.push_back(header);
  }
  EXPECT_EQ(custom, (http::HeaderList{{"x-a", "1"}, {"x-b", "2"}, {"x-a", "3"}}));

  // A method no route knows still reaches the fallback, with its body.
  const CurlAnswer brewed = curl("-X BREW --data-binary 'beans'", server_.url("/pot"));
  EXPECT_EQ(brewed.status, 200u) << brewed.raw;
  EXPECT_EQ(brewed.body, "fallback BREW beans");
}

TEST_F(Http2Server, RefusesAPathThatIsNotOriginForm) {
  // nghttp2 resets a stream whose :path is neither origin-form nor "*"; the server answers "*" with 400.
  // A fragment is never part of a request target.
  for (const std::string args : {"-X OPTIONS --request-target '*'", "-X POST --request-target '/echo#x'",
                                 "--request-target '/v1/models?limit=2#x'"}) {
    SCOPED_TRACE(args);
    const CurlAnswer refused = curl(args, server_.url("/"));
    EXPECT_EQ(refused.status, 400u) << refused.raw;
    EXPECT_EQ(refused.body, "Bad request");
  }
  // For these targets the test only requires that the answer is not 200.
  for (const std::string target : {"http://127.0.0.2:9/v1/x?q=1", "@127.0.0.2:9/v1/x"}) {
    SCOPED_TRACE(target);
    const CurlAnswer refused = curl("--request-target '" + target + "'", server_.url("/"));
    EXPECT_NE(refused.status, 200u) << refused.raw;
  }
  EXPECT_EQ(recorder_.count(), 0u);
}

TEST_F(Http2Server, JsonRoutePolicy) {
  // 3 MiB is above the 2097152-byte (2 MiB) limit named in the expected answers; the 2-byte file
  // gives "got 2".
  const std::string big = write_file("h2_big.json", 3 * 1024 * 1024, ' ');
  const std::string small = write_file("h2_small.json", 2, ' ');
  struct Case {
    std::string name;
    std::string args;
    unsigned status;
    std::string answer;
  };
  const Case cases[] = {
      {"text/plain with a body over the limit", "-H 'Content-Type: text/plain' --data-binary @" + big, 415,
       "Unsupported content type: expected application/json or application/*+json"},
      {"too long by content-length", "-H 'Content-Type: application/json' --data-binary @" + big, 413,
       "Request body too large: the limit is 2097152 bytes"},
      {"too long while streaming", "-X POST -H 'Content-Type: application/json' -T - < " + big, 413,
       "Request body too large: the limit is 2097152 bytes"},
      {"structured suffix", "-H 'Content-Type: application/vnd.foo+json' --data-binary @" + small, 200, "got 2"},
      {"charset parameter", "-H 'Content-Type: application/json; charset=utf-8' --data-binary @" + small, 200,
       "got 2"},
      {"another method", "-X GET", 405, "Method not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CurlAnswer answer = curl(c.args, server_.url("/echo"));
    EXPECT_EQ(answer.status, c.status) << answer.raw;
    EXPECT_EQ(answer.body, c.answer);
  }
  // Only the two cases that answer 200 reached the handler.
  EXPECT_EQ(recorder_.count(), 2u);
}

TEST_F(Http2Server, DropsConnectionHeadersAndOwnsTheFraming) {
  const CurlAnswer framed = curl("", server_.url("/framing"));
  ASSERT_EQ(framed.status, 200u) << framed.raw;
  EXPECT_EQ(framed.body, "hello");
  EXPECT_EQ(framed.headers, (http::HeaderList{{"x-up", "1"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"},
                                        {"content-length", "5"}}));

  const CurlAnswer head = curl("-I", server_.url("/anything"));
  EXPECT_EQ(head.status, 200u) << head.raw;
  EXPECT_EQ(http::find_header(head.headers, "content-length"), "42");

  const CurlAnswer failed = curl("", server_.url("/throw"));
  EXPECT_EQ(failed.status, 500u) << failed.raw;
  // A handler that throws yields a 500 with an empty body.
  EXPECT_EQ(failed.body, "");
}

// nghttp always multiplexes its requests over one connection (curl 7.88 fails to reuse a
// prior-knowledge connection).
TEST_F(Http2Server, ServesTheStreamsOfOneConnectionInParallel) {
  std::string urls;
  for (int i = 0; i < kParallel; ++i) urls += " " + server_.url("/meet?" + std::to_string(i));
  // `-n` discards the bodies and `-s` prints per-stream statistics, which are parsed below.
  const std::string output = test::run_command("nghttp -n -s" + urls + " 2>&1");
  // The statistics table has one row per stream: id, end, start, process time, code, size, path.
  std::istringstream lines{output};
  std::string line;
  int met = 0;
  while (std::getline(lines, line)) {
    std::istringstream row{line};
    std::string id, end, start, process, code, size, path;
    // Only rows that yield all seven fields with a path under /meet are counted, so heading and
    // log lines are ignored.
    if (row >> id >> end >> start >> process >> code >> size >> path && path.rfind("/meet", 0) == 0) {
      EXPECT_EQ(code, "200") << output;
      ++met;
    }
  }
  EXPECT_EQ(met, kParallel) << output;
}

// Answers that a client does not take: the server bounds how long and how much it holds for it.
class Http2UnreadAnswers : public ::testing::Test {
 protected:
  static constexpr std::size_t kBig = 1 << 20;

  static std::shared_ptr<const Router> make_router() {
    auto router = std::make_shared<Router>();
    router->fallback([](http::HttpRequest request) -> net::awaitable<http::HttpResponse> {
      if (request.path() == "/big") co_return http::HttpResponse{200, {}, std::string(kBig, 'x')};
      co_return http::HttpResponse{200, {}, "small"};
    });
    return router;
  }
};

TEST_F(Http2UnreadAnswers, AnAnswerMustBeSentAtAMinimumRate) {
  ServerLimits limits;
  limits.send_grace = std::chrono::milliseconds{300};
  // Traced from the comment: trickling about one byte per 20 ms sleep earns about 1 ms per 20 ms,
  // so the 300 ms grace runs out quickly; steady rounds of 64 KiB send 1 MiB in about 16 rounds.
  limits.min_send_rate = 1000;  // each byte sent buys 1 ms
  limits.stall_timeout = std::chrono::seconds{60};  // some byte always goes out: the stall limit never applies
  test::TestServer server{make_router(), 2, limits};

  struct Case {
    std::string name;
    std::int32_t grant;  // window granted to the stream and the connection before each read
    bool cut;
  };
  const Case cases[] = {
      {"trickle: one byte at a time", 1, true},
      {"steady: 64 KiB at a time", 64 * 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A window of 0 with no automatic updates means the server may send only what window_update
    // grants.
    test::H2Client client{server.port(), 0, /*auto_window=*/false};
    const int32_t big = client.request("GET", "/big");
    ASSERT_TRUE(client.flush());
    // Each window update lets a DATA frame out, so every read has something to wait for.
    ASSERT_TRUE(client.receive_until([&] {
      if (client.closed(big)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds{20});
      client.window_update(big, c.grant);
      client.window_update(0, c.grant);
      client.flush();
      return false;
    }));
    EXPECT_EQ(client.status(big), "200");
    if (c.cut) {
      EXPECT_EQ(client.closed(big), NGHTTP2_CANCEL);
      EXPECT_LT(client.received(big), kBig);
    } else {
      EXPECT_EQ(client.closed(big), NGHTTP2_NO_ERROR);
      EXPECT_EQ(client.received(big), kBig);
    }
  }
}

TEST_F(Http2UnreadAnswers, UnsentAnswerBytesAreBoundedPerConnection) {
  ServerLimits limits;
  // 1.5 MiB holds one unsent 1 MiB answer; the second and third go over the limit.
  limits.max_unsent_bytes = kBig + kBig / 2;  // room for one big answer, not two
  test::TestServer server{make_router(), 2, limits};
  // With an initial window of 0, every answer body stays unsent, so the server must hold it.
  test::H2Client client{server.port(), 0};  // a window of 0: no answer byte may be sent
  std::vector<int32_t> bigs;
  for (int i = 0; i < 3; ++i) bigs.push_back(client.request("GET", "/big"));
  ASSERT_TRUE(client.flush());
  const auto all_answered = [&] {
    return std::ranges::none_of(bigs, [&](int32_t id) { return client.status(id).empty(); });
  };
  // Waits until all three big streams have a status, whether 200 or 503.
  ASSERT_TRUE(client.receive_until(all_answered));
  // Once one big answer is held, a small answer still goes.
  const int32_t small = client.request("GET", "/small");
  ASSERT_TRUE(client.flush());
  ASSERT_TRUE(client.receive_until([&] { return !client.status(small).empty(); }));

  std::vector<std::string> statuses;
  for (const int32_t id : bigs) statuses.push_back(client.status(id));
  // Which of the three streams got the 200 depends on the order they were served, so the statuses
  // are compared sorted.
  std::ranges::sort(statuses);
  EXPECT_EQ(statuses, (std::vector<std::string>{"200", "503", "503"}));
  EXPECT_EQ(client.status(small), "200");
}

}  // namespace
}  // namespace velkor::server
