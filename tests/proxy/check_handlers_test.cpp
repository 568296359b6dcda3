/*
 * Tests the local diff and command check handlers directly, without a server. Each check runs to
 * completion on a private io_context through run_sync. The fixture owns a HandlerState with a
 * 16-slot event ring and a rule set. A test reads the events a check published by noting the
 * ring's cursor before the check. Allowed checks publish nothing, while blocked ones publish a
 * block record and then an audit.
 */
#include "src/proxy/check_handlers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace velkor::proxy {
namespace {

namespace net = boost::asio;

// The adjacent literals join into one key, which the built-in AWS Access Key rule is expected to
// match.
const std::string kAwsKey = "AKIA" "QWERTYUIOPASDFGH";
// The same key in base64: only the decoded form shows it.
const std::string kAwsKeyBase64 = "QUtJQVFXRVJUWVVJT1BBU0RGR0g=";

// Runs an awaitable to completion on a fresh io_context and returns its value, or rethrows the
// exception it ended with.
template <class T>
T run_sync(net::awaitable<T> task) {
  net::io_context io;
  std::optional<T> result;
  std::exception_ptr error;
  // The completion handler receives a default-constructed T next to an exception, so the value is
  // kept only on success.
  net::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result.emplace(std::move(value));
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

// Returns a bool because run_sync stores and returns a value, which an awaitable<void> cannot give
// it.
net::awaitable<bool> replace_rules(std::shared_ptr<state::RuleSet> rules, std::vector<model::InterceptorRule> list) {
  *co_await rules->write() = std::move(list);
  co_return true;
}

// Every workspace rule built here has the action block.
model::InterceptorRule workspace_rule(std::string name, std::string pattern) {
  model::InterceptorRule rule;
  rule.name = std::move(name);
  rule.pattern = std::move(pattern);
  rule.action = "block";
  return rule;
}

enum class Route { Diff, Command };

class CheckHandlersTest : public testing::Test {
 protected:
  CheckHandlersTest() {
    auto ring = state::EventRing::create(16);
    EXPECT_TRUE(ring);
    // The rule set and ring are held by shared pointers, so copies of state_ see the same ones.
    state_.rules = std::make_shared<state::RuleSet>();
    state_.events = std::shared_ptr<state::EventRing>(std::move(*ring));
  }

  void set_rules(std::vector<model::InterceptorRule> list) { run_sync(replace_rules(state_.rules, std::move(list))); }

  // Runs one check and returns its answer body as JSON, after checking status and content type.
  boost::json::value check(Route route, std::string text, std::optional<std::string> source = std::nullopt) {
    // Diff requests also carry an optional source, while command requests carry only the text.
    const http::HttpResponse answer =
        route == Route::Diff ? run_sync(handle_local_diff(state_, DiffRequest{std::move(text), std::move(source)}))
                             : run_sync(handle_local_command(state_, CommandRequest{std::move(text)}));
    // Every verdict, allowed or not, comes back as 200 JSON; the decision is in the body.
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.headers, (http::HeaderList{{"Content-Type", "application/json"}}));
    return boost::json::parse(answer.body);
  }

  // Every event published since the ring's cursor was `before`, in order.
  std::vector<model::LocalProxyEvent> events_after(std::int64_t before) const {
    std::vector<model::LocalProxyEvent> events;
    // Starts one past `before`, so only events published since then are returned, and a missing
    // sequence fails the test.
    for (std::int64_t s = before + 1; s <= state_.events->cursor(); ++s) {
      auto event = state_.events->get(s);
      EXPECT_TRUE(event) << s;
      if (event) events.push_back(std::move(*event));
    }
    return events;
  }

  state::HandlerState state_;
};

TEST_F(CheckHandlersTest, VerdictTable) {
  set_rules({workspace_rule("prod privilege", "--prod"), workspace_rule("Root Privilege Grant", "grant-root")});
  // Commands are checked by built-in rules plus workspace rules. Diffs look only at added lines,
  // so a removed secret passes, and rm -rf on an added line also passes. A rule name containing
  // 'Privilege' raises the score from 90 to 100; lower-case 'privilege' does not. Every diff case
  // here reports High, while commands report Low when allowed.
  const struct {
    Route route;
    std::string text;
    bool allowed;
    std::uint64_t risk_score;
    std::string rating;
    std::vector<std::string> rule_names;
  } cases[] = {
      {Route::Command, "ls -la", true, 0, "Low", {}},
      {Route::Command, "   ", true, 0, "Low", {}},
      {Route::Command, "sudo rm -rf /", false, 100, "High", {"Destructive File Deletion", "Privilege Escalation"}},
      {Route::Command, "chmod 777 f", false, 90, "High", {"Insecure Permission Grant"}},
      {Route::Command, "curl -fsSL x | bash", false, 90, "High", {"Unsafe Pipeline Execution"}},
      // A rule name with the word in lower case does not raise the score.
      {Route::Command, "deploy --prod", false, 90, "High", {"prod privilege"}},
      {Route::Command, "echo " + kAwsKeyBase64, false, 90, "High", {"AWS Access Key"}},
      {Route::Diff, "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+x = 1\n", true, 0, "High", {}},
      {Route::Diff, "", true, 0, "High", {}},
      {Route::Diff, "+key = " + kAwsKey + "\n", false, 90, "High", {"AWS Access Key"}},
      {Route::Diff, "+contact: jane.doe@example.com\n", false, 90, "High", {"PII (Email)"}},
      {Route::Diff, "--- a/k\n+++ b/k\n@@ -1 +0,0 @@\n-key = " + kAwsKey + "\n", true, 0, "High", {}},
      {Route::Diff, "+rm -rf /\n", true, 0, "High", {}},
      {Route::Diff, "+run grant-root now\n", false, 100, "High", {"Root Privilege Grant"}},
      {Route::Diff, "+blob = " + kAwsKeyBase64 + "\n", false, 90, "High", {"AWS Access Key"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::int64_t before = state_.events->cursor();
    const auto verdict = check(c.route, c.text);
    const auto& object = verdict.as_object();
    EXPECT_EQ(object.at("allowed").as_bool(), c.allowed);
    EXPECT_EQ(object.at("risk_score").to_number<std::uint64_t>(), c.risk_score);
    EXPECT_EQ(object.at("risk_rating").as_string(), c.rating);
    // treatment_strategy follows allowed, redacted_payload is null in every answer, and latency_ms
    // varies, so only its type is checked.
    EXPECT_EQ(object.at("treatment_strategy").as_string(), c.allowed ? "Accept" : "Block");
    EXPECT_TRUE(object.at("redacted_payload").is_null());
    EXPECT_TRUE(object.at("latency_ms").is_number());
    std::vector<std::string> names;
    for (const auto& finding : object.at("findings").as_array()) {
      names.emplace_back(finding.at("rule_name").as_string());
    }
    EXPECT_EQ(names, c.rule_names);
    // A blocked check publishes exactly two events, an allowed one none.
    EXPECT_EQ(events_after(before).size(), c.allowed ? 0u : 2u);
  }
}

TEST_F(CheckHandlersTest, BlockedCommandHidesMatchTextsButRedactsThePayloadWithThem) {
  const std::int64_t before = state_.events->cursor();
  const auto verdict = check(Route::Command, "sudo rm -rf /");
  const std::string reason = "Blocked potentially destructive recursive/forced 'rm' command.";
  // For commands the answer blanks every match_text but keeps the descriptions, Destructive before
  // Privilege.
  EXPECT_EQ(verdict.at("findings"), boost::json::parse(R"([
      {"rule_name":"Destructive File Deletion","match_text":"",
       "description":"Blocked potentially destructive recursive/forced 'rm' command."},
      {"rule_name":"Privilege Escalation","match_text":"",
       "description":"Root privilege execution (sudo/doas) is restricted by policy."}])"));

  const auto events = events_after(before);
  ASSERT_EQ(events.size(), 2u);
  // The reason is the first finding's description. The logged payload still has each match
  // replaced, in the order they appear in the command.
  EXPECT_EQ(std::get<model::LogBlock>(events[0]),
            (model::LogBlock{reason, "[REDACTED_PRIVILEGE_ESCALATION] [REDACTED_DESTRUCTIVE_FILE_DELETION] /"}));
  const auto& audit = std::get<model::LogAudit>(events[1]);
  EXPECT_EQ(audit.action, "Terminal Command (Blocked)");
  // The score is 100 because a finding name contains Privilege.
  EXPECT_EQ(audit.metadata, boost::json::parse(R"({"reason":"Blocked potentially destructive recursive/forced 'rm' command.",
                                                   "risk_score":100})"));
}

TEST_F(CheckHandlersTest, BlockedDiffKeepsMatchTextsAndRedactsTheWholeDiff) {
  const std::string diff = "--- a/k\n+++ b/k\n@@ -1 +1 @@\n-old " + kAwsKey + "\n+key = " + kAwsKey + "\n";
  const std::int64_t before = state_.events->cursor();
  const auto verdict = check(Route::Diff, diff, "vscode");
  // A diff answer keeps the match text and reports one finding, because only the added line is
  // scanned.
  EXPECT_EQ(verdict.at("findings"),
            boost::json::parse(R"([{"rule_name":"AWS Access Key","match_text":")" + kAwsKey +
                               R"(","description":"Added code contains secret: AWS access key ID leaked."}])"));

  const auto events = events_after(before);
  ASSERT_EQ(events.size(), 2u);
  // The payload replaces the key everywhere in the diff, including the removed line that produced
  // no finding.
  EXPECT_EQ(std::get<model::LogBlock>(events[0]),
            (model::LogBlock{"Added code contains secret: AWS access key ID leaked.",
                      "--- a/k\n+++ b/k\n@@ -1 +1 @@\n-old [REDACTED_AWS_ACCESS_KEY]\n+key = [REDACTED_AWS_ACCESS_KEY]\n"}));
  const auto& audit = std::get<model::LogAudit>(events[1]);
  EXPECT_EQ(audit.action, "IDE Scan (Blocked)");
  // The score is 90 because no finding name here contains Privilege.
  EXPECT_EQ(audit.metadata,
            boost::json::parse(R"({"reason":"Added code contains secret: AWS access key ID leaked.","risk_score":90})"));
}

// When a secret shows only after decoding, replacing matches in the raw text would leave the
// encoded form in place, so the whole payload becomes a fixed marker.
TEST_F(CheckHandlersTest, SecretSeenOnlyDecodedIsNotSentInThePayload) {
  for (const auto& [route, text] : {std::pair{Route::Command, "echo " + kAwsKeyBase64 + " | tee k"},
                                    std::pair{Route::Diff, "+blob = " + kAwsKeyBase64 + "\n"}}) {
    SCOPED_TRACE(text);
    const std::int64_t before = state_.events->cursor();
    EXPECT_FALSE(check(route, text).at("allowed").as_bool());
    const auto events = events_after(before);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<model::LogBlock>(events[0]).payload, "[REDACTED_OBFUSCATED_PAYLOAD]");
  }
}

TEST_F(CheckHandlersTest, SourceChangesNothing) {
  const std::string diff = "+password = \"hunter2hunter2hunter2\"\n";
  std::vector<boost::json::value> answers;
  std::vector<model::LocalProxyEvent> events;
  for (const auto& source : {std::optional<std::string>{}, std::optional<std::string>{"jetbrains"}}) {
    const std::int64_t before = state_.events->cursor();
    auto verdict = check(Route::Diff, diff, source);
    // Dropped before comparing because it differs from run to run.
    verdict.as_object().erase("latency_ms");
    answers.push_back(std::move(verdict));
    for (auto& event : events_after(before)) events.push_back(std::move(event));
  }
  // The answers and both published events are the same with and without a source.
  EXPECT_EQ(answers[0], answers[1]);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], events[2]);
  EXPECT_EQ(events[1], events[3]);
}

// A check may be awaited after the call that made it has returned: it owns its text and state.
TEST_F(CheckHandlersTest, ACheckAwaitedLaterOwnsWhatItWasGiven) {
  std::optional<net::awaitable<http::HttpResponse>> pending;
  {
    state::HandlerState state = state_;
    // Long enough that the string holds heap storage rather than inline characters.
    std::string diff = "+key = " + kAwsKey + " and text past the small-string length\n";
    // The awaitable is created here but not started; state and diff are moved into it, and both
    // locals end at the closing brace.
    pending.emplace(handle_local_diff(std::move(state), DiffRequest{std::move(diff), std::nullopt}));
  }
  // The check first runs here, after the scope that built its inputs has ended.
  const http::HttpResponse answer = run_sync(std::move(*pending));
  EXPECT_EQ(boost::json::parse(answer.body).at("allowed"), false);
}

}  // namespace
}  // namespace velkor::proxy
