#pragma once
// POST /v1/chat/completions: scans the prompt of a chat-completions request and passes it upstream,
// passes it with its secrets redacted, or blocks it with an error in the model API's own shape.

#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

#include "src/http/http_message.hpp"
#include "src/state/app_state.hpp"

namespace velkor::proxy {

namespace net = boost::asio;

/// The body reader of the chat route: any well-formed JSON value (json::parse_json), or the 400
/// rejection "Request body is not valid JSON: <parser message>".
[[nodiscard]] boost::system::result<boost::json::value, http::HttpResponse> read_chat_body(
    std::string_view body);

/// The answer to a blocked chat request: 403, Content-Type "application/json", and the one-line body
///   {"error":{"code":"insufficient_quota","message":"VELKOR Interceptor Blocked Request: <reason>",
///   "param":null,"type":"security_policy_violation"}}
/// with `reason` JSON-escaped inside "message".
[[nodiscard]] http::HttpResponse chat_block_answer(std::string_view reason);

/// Handles one chat request whose body has been read as JSON:
///   1. copy the rule list under a read guard, released before the scan; collect_prompt_text(body);
///   2. security::scan_hardened(Prompt, prompt, rules) (1's collecting and 2's scan on the compute
///      pool for a large prompt, scan_prompt_off_loop); chat_verdict; chat_outcome;
///   3. pass: DEBUG event "VELKOR proxy: request PASSED — forwarding to upstream", body forwarded as is;
///      redact: INFO event "VELKOR proxy: secrets REDACTED from prompt", redact_messages, a LogAudit
///      "AI Prompt (Redacted)" {"risk_score":70} published, the rewritten body forwarded;
///      block: INFO event "VELKOR proxy: request BLOCKED" with field reason (the first finding's
///      description), a LogBlock {reason, block_payload(prompt, scan)} then a LogAudit "AI Prompt
///      (Blocked)" {"reason","risk_score"} published, answered with chat_block_answer; nothing is sent.
///   Forwarding: POST to upstream_base_url() + "/v1/chat/completions" (the incoming query dropped), the
///   headers of copy_forward_headers(`headers`) plus "Content-Type: application/json" only when none was
///   copied, and the body written by json::write_sorted (compact, keys sorted at every depth). The
///   answer is relayed by relay_upstream_answer (502 / 500 on failure; events already published stay).
/// Never throws except std::bad_alloc.
[[nodiscard]] net::awaitable<http::HttpResponse> handle_openai_chat(state::HandlerState state,
                                                                       http::HeaderList headers,
                                                                       boost::json::value body);

}  // namespace velkor::proxy
