#include "src/proxy/chat_handler.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "src/server/http_router.hpp"
#include "src/server/http_server.hpp"
#include "src/text/ascii_case.hpp"

namespace velkor::proxy {
namespace {

namespace net = boost::asio;

// A loopback model API that records every request and answers 200 with a fixed JSON body.
struct Recorder {
  // Guards `requests`, which the server thread appends to while the test thread reads it.
  std::mutex mutex;
  std::vector<http::HttpRequest> requests;

  // Returns a copy taken under the lock, so the test can inspect it while the server keeps
  // running.
  std::vector<http::HttpRequest> taken() {
    std::lock_guard lock(mutex);
    return requests;
  }
};

// The tests expect the built-in secret-key finding to match this text and redact it as
// [REDACTED_VELKOR_SECRET_KEY].
const std::string kKey = "vlk_live_abcdefghijklmnopqrstuvwx1234";

class ChatHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // create can fail, so its result is checked before it is moved into a shared_ptr.
    auto ring = state::EventRing::create(64);
    ASSERT_TRUE(ring.has_value());
    events_ = std::shared_ptr<state::EventRing>(std::move(*ring));
    rules_ = std::make_shared<state::RuleSet>();

    // Port 0 lets the OS choose a free port, and the chosen one is read back to build the upstream
    // URL.
    auto acceptor = server::open_listener(io_.get_executor(), {net::ip::make_address("127.0.0.1"), 0});
    ASSERT_TRUE(acceptor.has_value());
    upstream_url_ = "http://127.0.0.1:" + std::to_string(acceptor->local_endpoint().port());
    auto router = std::make_shared<server::Router>();
    // Every path lands in the fallback. It records the request and answers 200 with an X-Upstream
    // marker, so tests can tell that the upstream's answer was passed through.
    router->fallback([recorder = recorder_](http::HttpRequest request) -> net::awaitable<http::HttpResponse> {
      {
        std::lock_guard lock(recorder->mutex);
        recorder->requests.push_back(std::move(request));
      }
      co_return http::HttpResponse{200, {{"Content-Type", "application/json"}, {"X-Upstream", "yes"}},
                                       R"({"id":"chatcmpl-1"})"};
    });
    net::co_spawn(io_, server::serve(std::move(*acceptor), std::move(router)), net::detached);
    // The handler is pointed at the recorder through this variable. Tests may overwrite it, and
    // TearDown removes it.
    ASSERT_EQ(setenv("OPENAI_UPSTREAM", upstream_url_.c_str(), 1), 0);
    // run() starts only after the server is spawned, so it has work and does not return at once.
    runner_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    // stop() ends the detached server loop, which would otherwise keep run() busy, and only then
    // can the thread be joined.
    io_.stop();
    if (runner_.joinable()) runner_.join();
    unsetenv("OPENAI_UPSTREAM");
  }

  void set_rules(std::vector<model::InterceptorRule> rules) {
    // The replacement runs on io_, the server's context. get() blocks this thread until the write
    // guard has swapped the rules in, so the next chat sees them.
    auto replace = [this, rules = std::move(rules)]() -> net::awaitable<void> {
      auto guard = co_await rules_->write();
      *guard = rules;
    };
    net::co_spawn(io_, replace(), net::use_future).get();
  }

  http::HttpResponse chat(std::string_view body, http::HeaderList headers = {
                                                         {"Content-Type", "application/json"}}) {
    // Copies the shared pointers, so the handler sees the same rules and ring as the fixture.
    const state::HandlerState state{rules_, events_};
    // The handler runs on a context of its own that ends by running out of work: the blocking pool
    // releases its hold on the context only after resuming the handler, so a context stopped from
    // outside could be destroyed under it.
    net::io_context handler_io;
    auto answer = net::co_spawn(handler_io, handle_openai_chat(state, std::move(headers), boost::json::parse(body)),
                                net::use_future);
    // Returns once the handler has finished, so get() below does not block; get() rethrows any
    // exception the handler raised.
    handler_io.run();
    return answer.get();
  }

  std::vector<model::LocalProxyEvent> published() const {
    std::vector<model::LocalProxyEvent> out;
    // Scans every sequence number from 0 up to and including the cursor and skips any that get
    // cannot return, so events come out in publish order.
    for (std::int64_t s = 0; s <= events_->cursor(); ++s) {
      auto event = events_->get(s);
      if (event) out.push_back(std::move(*event));
    }
    return out;
  }

  net::io_context io_;
  std::thread runner_;
  std::shared_ptr<state::EventRing> events_;
  std::shared_ptr<state::RuleSet> rules_;
  // Shared by pointer with the server's fallback, which appends to it from the server thread.
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::string upstream_url_;
};

// Sets only name, pattern and action, and leaves every other rule field at its default.
model::InterceptorRule rule(std::string name, std::string pattern, std::string action) {
  model::InterceptorRule r;
  r.name = std::move(name);
  r.pattern = std::move(pattern);
  r.action = std::move(action);
  return r;
}

// Matches names case-insensitively for ASCII and keeps every match in order, so a duplicated
// header yields several entries.
std::vector<std::string> header_values(const http::HeaderList& headers, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers) {
    if (text::iequals_ascii(n, name)) values.push_back(v);
  }
  return values;
}

TEST_F(ChatHandlerTest, PassForwardsTheSortedCompactBodyWithTheAgentsHeaders) {
  const auto answer = chat(
      R"({"stream": false, "messages": [{"role": "user", "content": "hello there"}], "model": "m",
          "a": {"z": 1, "b": [{"y": 1.5, "x": "\u00e9"}]}, "model": "last"})",
      {{"Host", "127.0.0.1:8081"},
       {"Content-Type", "application/json; charset=utf-8"},
       {"Authorization", "Bearer sk-agent"},
       {"X-Dup", "a"},
       {"Content-Length", "999"},
       {"X-Dup", "b"}});
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(header_values(answer.headers, "X-Upstream"), std::vector<std::string>{"yes"});
  EXPECT_EQ(answer.body, R"({"id":"chatcmpl-1"})");

  const auto sent = recorder_->taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v1/chat/completions");
  EXPECT_EQ(sent[0].body,
            "{\"a\":{\"b\":[{\"x\":\"\xC3\xA9\",\"y\":1.5}],\"z\":1},\"messages\":[{\"content\":\"hello there\","
            "\"role\":\"user\"}],\"model\":\"last\",\"stream\":false}");
  EXPECT_EQ(header_values(sent[0].headers, "Content-Type"),
            std::vector<std::string>{"application/json; charset=utf-8"});
  EXPECT_EQ(header_values(sent[0].headers, "Authorization"), std::vector<std::string>{"Bearer sk-agent"});
  // Both X-Dup headers are forwarded in their original order.
  EXPECT_EQ(header_values(sent[0].headers, "X-Dup"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(header_values(sent[0].headers, "Host"), std::vector<std::string>{upstream_url_.substr(7)});
  // The agent's Content-Length of 999 is replaced by the length of the body actually sent.
  EXPECT_EQ(header_values(sent[0].headers, "Content-Length"), std::vector<std::string>{
                                                                  std::to_string(sent[0].body.size())});
  // A clean prompt passes without publishing any event.
  EXPECT_TRUE(published().empty());
}

TEST_F(ChatHandlerTest, PassAddsAJsonContentTypeOnlyWhenNoneCame) {
  // A JSON array is not a chat shape, but it is still forwarded, and application/json is added
  // because the agent sent no Content-Type.
  const auto answer = chat(R"(["not", "a", "chat"])", {{"Accept", "application/json"}});
  EXPECT_EQ(answer.status, 200u);
  const auto sent = recorder_->taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"(["not","a","chat"])");
  EXPECT_EQ(header_values(sent[0].headers, "Content-Type"), std::vector<std::string>{"application/json"});
}

TEST_F(ChatHandlerTest, RedactRewritesEveryMessageAndRecordsOneAuditEvent) {
  // Only the string content holding the key is rewritten; the array-form message has nothing to
  // redact and keeps its shape.
  const auto answer = chat(R"({"messages":[{"role":"user","content":"deploy with )" + kKey +
                           R"("},{"role":"user","content":[{"type":"text","text":"nothing here"}]}]})");
  EXPECT_EQ(answer.status, 200u);
  const auto sent = recorder_->taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            R"({"messages":[{"content":"deploy with [REDACTED_VELKOR_SECRET_KEY]","role":"user"},)"
            R"({"content":[{"text":"nothing here","type":"text"}],"role":"user"}]})");
  const auto events = published();
  ASSERT_EQ(events.size(), 1u);
  // One audit event covers the whole request with risk_score 70, not one event per message.
  EXPECT_EQ(events[0], model::LocalProxyEvent(model::LogAudit{"AI Prompt (Redacted)", boost::json::parse(R"({"risk_score":70})")}));
}

TEST_F(ChatHandlerTest, RedactKeepsItsAuditEventWhenForwardingFails) {
  // An empty upstream address makes forwarding fail, so the handler answers a bare 502.
  ASSERT_EQ(setenv("OPENAI_UPSTREAM", "", 1), 0);
  const auto answer = chat(R"({"messages":[{"content":")" + kKey + R"("}]})");
  EXPECT_EQ(answer.status, 502u);
  EXPECT_TRUE(answer.headers.empty());
  EXPECT_TRUE(answer.body.empty());
  const auto events = published();
  // The redaction audit is still published although the request never reached the upstream.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<model::LogAudit>(events[0]).action, "AI Prompt (Redacted)");
}

TEST_F(ChatHandlerTest, BlockAnswers403AndRecordsBlockThenAudit) {
  // The key with a zero-width space after every character: seen only in the folded form.
  std::string hidden;
  for (char c : kKey) {
    hidden += c;
    hidden += "\u200B";
  }
  struct Case {
    const char* label;
    std::vector<model::InterceptorRule> rules;
    std::string prompt;
    std::string reason;
    std::string payload;
    int risk_score;
  };
  // The reason is "Custom Rule Match: " plus the action when a workspace rule matches, and
  // otherwise the finding's description. The block payload is the prompt with each match replaced
  // by REDACTED_ plus the rule name in upper case with spaces as underscores, followed by the
  // prompt's line feed. Names containing Privilege or Destructive raise the score to 100.
  const Case cases[] = {
      {"workspace rule named Privilege, action warn",
       {rule("Privilege Escalation", "sudo", "warn")},
       "please run sudo rm",
       "Custom Rule Match: warn",
       "please run [REDACTED_PRIVILEGE_ESCALATION] rm\n",
       100},
      {"workspace rule named Destructive",
       {rule("Destructive Cleanup", "drop table", "redact")},
       "now drop table users",
       "Custom Rule Match: redact",
       "now [REDACTED_DESTRUCTIVE_CLEANUP] users\n",
       100},
      {"workspace rule with action BLOCK",
       {rule("Internal Host", "corp\\.internal", "BLOCK")},
       "see corp.internal now",
       "Custom Rule Match: BLOCK",
       "see [REDACTED_INTERNAL_HOST] now\n",
       70},
      {"built-in finding named by a rule with action block",
       {rule("VELKOR Secret Key", "never-matches-anything", "Block")},
       "key " + kKey + " end",
       "VELKOR API secret key leaked.",
       "key [REDACTED_VELKOR_SECRET_KEY] end\n",
       70},
      {"obfuscated secret", {}, "key " + hidden, "VELKOR API secret key leaked. [obfuscated: fold]",
       "[REDACTED_OBFUSCATED_PAYLOAD]", 70},
  };
  // Events pile up in the shared ring across cases, so each case checks only the two it adds after
  // the `seen` already counted.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Replaces the previous case's rules, so only this case's rules apply.
    set_rules(c.rules);
    boost::json::object message{{"role", "user"}, {"content", c.prompt}};
    boost::json::object body{{"messages", boost::json::array{message}}};
    const auto answer = chat(boost::json::serialize(body));

    EXPECT_EQ(answer.status, 403u);
    EXPECT_EQ(answer.headers, (http::HeaderList{{"Content-Type", "application/json"}}));
    EXPECT_EQ(answer.body, R"({"error":{"code":"insufficient_quota","message":"VELKOR Interceptor Blocked Request: )" +
                               c.reason + R"(","param":null,"type":"security_policy_violation"}})");
    const auto events = published();
    // Each blocked request adds exactly two events: the block record, then the audit.
    ASSERT_EQ(events.size(), seen + 2);
    EXPECT_EQ(events[seen], model::LocalProxyEvent(model::LogBlock{c.reason, c.payload}));
    boost::json::object metadata{{"reason", c.reason}, {"risk_score", c.risk_score}};
    EXPECT_EQ(events[seen + 1], model::LocalProxyEvent(model::LogAudit{"AI Prompt (Blocked)", metadata}));
    seen = events.size();
  }
  // No blocked request ever reached the upstream.
  EXPECT_TRUE(recorder_->taken().empty());
}

TEST(ChatBlockAnswer, EscapesTheReasonInsideTheMessage) {
  // Quote, line feed and backslash must be escaped inside the JSON message, while the UTF-8 bytes
  // stay raw.
  const auto answer = chat_block_answer("Custom Rule Match: say \"no\"\nnow \\ \xC3\xA9");
  EXPECT_EQ(answer.status, 403u);
  EXPECT_EQ(answer.body,
            "{\"error\":{\"code\":\"insufficient_quota\",\"message\":\"VELKOR Interceptor Blocked Request: Custom "
            "Rule Match: say \\\"no\\\"\\nnow \\\\ \xC3\xA9\",\"param\":null,\"type\":\"security_policy_violation\"}}");
}

TEST(ReadChatBody, AcceptsAnyJsonValueAndRejectsMalformedText) {
  // Any JSON value is accepted, including scalars and text with surrounding white space, not only
  // an object.
  for (const char* text : {R"({"messages":[]})", "[1,2]", "\"text\"", "null", " 7 "}) {
    SCOPED_TRACE(text);
    const auto value = read_chat_body(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, boost::json::parse(text));
  }
  // Empty text, truncated input, text after the value and a trailing comma all fail with 400 and a
  // fixed message prefix.
  for (const char* text : {"", "{", R"({"a":1} x)", "[1,]"}) {
    SCOPED_TRACE(text);
    const auto value = read_chat_body(text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().status, 400u);
    EXPECT_TRUE(value.error().body.starts_with("Request body is not valid JSON: ")) << value.error().body;
  }
}

}  // namespace
}  // namespace velkor::proxy
