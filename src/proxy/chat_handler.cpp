/*
 * Serves the OpenAI-style chat route: the caller parses the body with read_chat_body, then
 * handle_openai_chat takes a copy of the interceptor rules, scans the prompt off the event loop,
 * and turns the scan into a verdict. A passed request is forwarded unchanged, a redactable one is
 * forwarded with its secrets rewritten in the body and an audit event, and a blocked one is
 * answered here with a 403 plus a block and an audit event. Upstream requests are built from
 * copies of the caller's headers, so nothing of the caller's is used after forwarding starts.
 */
#include "src/proxy/chat_handler.hpp"

#include <cassert>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "src/model/content_kind.hpp"
#include "src/client/http_client.hpp"
#include "src/json/json.hpp"
#include "src/log/logging.hpp"
#include "src/http/rejection.hpp"
#include "src/proxy/block_payload.hpp"
#include "src/proxy/scan_off_loop.hpp"
#include "src/proxy/chat_messages.hpp"
#include "src/proxy/chat_verdict.hpp"
#include "src/proxy/forwarding.hpp"
#include "src/security/scanner.hpp"

namespace velkor::proxy {
namespace {

constexpr std::string_view kPassedMessage = "VELKOR proxy: request PASSED \xE2\x80\x94 forwarding to upstream";
constexpr std::string_view kRedactedMessage = "VELKOR proxy: secrets REDACTED from prompt";
constexpr std::string_view kBlockedMessage = "VELKOR proxy: request BLOCKED";
constexpr std::string_view kRedactedAction = "AI Prompt (Redacted)";
constexpr std::string_view kBlockedAction = "AI Prompt (Blocked)";
constexpr std::string_view kBlockMessagePrefix = "VELKOR Interceptor Blocked Request: ";
constexpr std::string_view kChatPath = "/v1/chat/completions";

// The upstream request of a chat body, without the body itself: built at once, so that nothing of the
// caller's is used later.
client::ClientRequest chat_upstream_request(const http::HeaderList& headers) {
  client::ClientRequest upstream;
  upstream.method = "POST";
  set_upstream_address(upstream, upstream_base_url(), kChatPath);
  copy_forward_headers(headers, upstream);
  // A JSON Content-Type is added only when the forwarded headers carry none, so a caller's own
  // type is kept.
  if (!http::find_header(upstream.headers, "content-type")) {
    upstream.headers.emplace_back("Content-Type", "application/json");
  }
  return upstream;
}

// Sends `upstream` with `body` written sorted as its body (on the compute pool for a large prompt of
// `text_bytes`) and relays the answer. `body` must stay alive until the returned awaitable completes.
net::awaitable<http::HttpResponse> forward_chat(client::ClientRequest upstream, const boost::json::value& body,
                                                    std::size_t text_bytes) {
  // The body is serialised only here, after any redaction; `text_bytes` decides whether the write
  // runs on the compute pool.
  upstream.body = co_await write_sorted_off_loop(body, text_bytes);
  co_return relay_upstream_answer(co_await client::send(std::move(upstream)));
}

// The redaction audit carries only the risk score, never the found secrets.
void publish_redacted(state::EventRing& events, std::uint8_t risk_score) {
  boost::json::object metadata;
  metadata["risk_score"] = static_cast<std::int64_t>(risk_score);
  events.publish(model::LogAudit{std::string(kRedactedAction), std::move(metadata)});
}

void publish_blocked(state::EventRing& events, const std::string& reason, std::string payload,
                     std::uint8_t risk_score) {
  // The LogBlock event is published before its LogAudit event, so consumers see the payload first.
  events.publish(model::LogBlock{reason, std::move(payload)});
  boost::json::object metadata;
  metadata["reason"] = reason;
  metadata["risk_score"] = static_cast<std::int64_t>(risk_score);
  events.publish(model::LogAudit{std::string(kBlockedAction), std::move(metadata)});
}

}  // namespace

boost::system::result<boost::json::value, http::HttpResponse> read_chat_body(std::string_view body) {
  auto parsed = json::parse_json(body);
  if (!parsed.has_value()) {
    // A body that is not JSON is refused with 400, the message being the malformed-JSON prefix
    // followed by the parser's error text.
    return http::reject(400, std::string(http::rejection::kMalformedJsonPrefix) + parsed.error());
  }
  return std::move(*parsed);
}

// Shapes the refusal like an OpenAI error object; the sorted writer emits its keys as code,
// message, param, type, e.g. message "VELKOR Interceptor Blocked Request: <reason>".
http::HttpResponse chat_block_answer(std::string_view reason) {
  boost::json::object error;
  error["code"] = "insufficient_quota";
  error["message"] = std::string(kBlockMessagePrefix) + std::string(reason);
  error["param"] = nullptr;
  error["type"] = "security_policy_violation";
  boost::json::object answer;
  answer["error"] = std::move(error);
  return http::HttpResponse{
      403, {{"Content-Type", "application/json"}}, json::write_sorted(boost::json::value(std::move(answer)))};
}

net::awaitable<http::HttpResponse> handle_openai_chat(state::HandlerState state, http::HeaderList headers,
                                                         boost::json::value body) {
  // The guard is a temporary: the read access ends with this statement, before the scan.
  const std::vector<model::InterceptorRule> rules = *co_await state.rules->read();
  const PromptScan scanned = co_await scan_prompt_off_loop(body, rules);
  const std::string& prompt = scanned.prompt;
  const security::HardenedScan& scan = scanned.scan;
  const ChatVerdict verdict = chat_verdict(scan, rules);

  switch (chat_outcome(verdict, scan)) {
    case ChatOutcome::Pass:
      log::log_event(spdlog::level::debug, log::kProgramTarget, kPassedMessage);
      // `prompt.size()` is the size of the scanned prompt text, used only to choose where the body
      // is written.
      co_return co_await forward_chat(chat_upstream_request(headers), body, prompt.size());
    case ChatOutcome::Redact:
      log::log_event(spdlog::level::info, log::kProgramTarget, kRedactedMessage);
      // The body is rewritten in place, so the forwarded request carries the redacted messages.
      redact_messages(body, scan.findings);
      publish_redacted(*state.events, verdict.risk_score);
      co_return co_await forward_chat(chat_upstream_request(headers), body, prompt.size());
    case ChatOutcome::Block:
      break;
  }

  assert(!scan.findings.empty());  // a scan that is not clean has findings
  // Only the first finding names the reason; it appears in the log, both events and the 403
  // message.
  const std::string& reason = scan.findings.front().description;
  log::log_event(spdlog::level::info, log::kProgramTarget, kBlockedMessage, {{"reason", reason}});
  publish_blocked(*state.events, reason, block_payload(prompt, scan), verdict.risk_score);
  co_return chat_block_answer(reason);
}

}  // namespace velkor::proxy
