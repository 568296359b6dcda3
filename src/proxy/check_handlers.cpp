#include "src/proxy/check_handlers.hpp"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "src/model/content_kind.hpp"
#include "src/proxy/block_payload.hpp"
#include "src/proxy/dangerous_finding.hpp"
#include "src/proxy/scan_off_loop.hpp"
#include "src/security/scanner.hpp"

namespace velkor::proxy {
namespace net = boost::asio;
namespace {

using Clock = std::chrono::steady_clock;

// What sets the two routes apart.
struct CheckRoute {
  model::ContentKind kind;
  std::string_view audit_action;
  bool blocks_on_obfuscated;
  bool rating_high_when_allowed;
  bool empties_match_text;
};

constexpr CheckRoute kDiffRoute{model::ContentKind::Diff, "IDE Scan (Blocked)", true, true, false};
constexpr CheckRoute kCommandRoute{model::ContentKind::Command, "Terminal Command (Blocked)", false, false,
                                   true};

// 0 when allowed; 100 with a dangerous finding (has_dangerous_finding); otherwise 90.
std::uint8_t risk_score_of(std::span<const model::Finding> findings, bool blocked) {
  if (!blocked) return 0;
  return has_dangerous_finding(findings) ? 100 : 90;
}

// Whole milliseconds from `start` to `end`, the fraction dropped; 0 when `end` is earlier.
std::uint64_t whole_milliseconds(Clock::time_point start, Clock::time_point end) {
  if (end < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

// The two audit events of a blocked check, LogBlock first; both are in the ring when this returns.
void publish_block_events(state::EventRing& events, std::string_view audit_action, std::string_view scanned_text,
                          const security::HardenedScan& scan, std::uint8_t risk_score) {
  const std::string& reason = scan.findings.front().description;
  events.publish(model::LogBlock{reason, block_payload(scanned_text, scan)});
  boost::json::object metadata;
  metadata["reason"] = reason;
  metadata["risk_score"] = risk_score;
  events.publish(model::LogAudit{std::string(audit_action), std::move(metadata)});
}

// A coroutine that owns all it uses, so that it may be awaited later than it is created.
net::awaitable<http::HttpResponse> check_text(CheckRoute route, state::HandlerState state, std::string text) {
  const auto start = Clock::now();
  // The list is copied so that the rule set is not held during the scan.
  const std::vector<model::InterceptorRule> rules = *co_await state.rules->read();

  security::HardenedScan scan = co_await scan_off_loop(route.kind, text, rules);
  const bool blocked = !scan.findings.empty() || (route.blocks_on_obfuscated && scan.obfuscated);
  const std::uint8_t risk_score = risk_score_of(scan.findings, blocked);
  if (blocked) publish_block_events(*state.events, route.audit_action, text, scan, risk_score);

  InterceptResponse response;
  response.allowed = !blocked;
  response.findings = std::move(scan.findings);
  if (route.empties_match_text) {
    for (auto& finding : response.findings) finding.match_text.clear();
  }
  response.risk_score = risk_score;
  response.risk_rating = (blocked || route.rating_high_when_allowed) ? "High" : "Low";
  response.treatment_strategy = blocked ? "Block" : "Accept";
  response.latency_ms = whole_milliseconds(start, Clock::now());
  co_return intercept_answer(response);
}

}  // namespace

net::awaitable<http::HttpResponse> handle_local_diff(state::HandlerState state, DiffRequest request) {
  return check_text(kDiffRoute, std::move(state), std::move(request.diff));
}

net::awaitable<http::HttpResponse> handle_local_command(state::HandlerState state, CommandRequest request) {
  return check_text(kCommandRoute, std::move(state), std::move(request.command));
}

}  // namespace velkor::proxy
