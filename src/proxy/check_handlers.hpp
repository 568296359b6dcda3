#pragma once
// The local check routes: POST /intercept/diff and POST /intercept/command.

#include <boost/asio/awaitable.hpp>

#include "src/http/http_message.hpp"
#include "src/proxy/intercept_records.hpp"
#include "src/state/app_state.hpp"

namespace velkor::proxy {

/// Scans the added lines of `request.diff` (kind Diff) against a copy of the workspace rules and
/// answers 200 with an InterceptResponse: blocked when there are findings or the scan saw an obfuscated
/// secret; risk 0 allowed, 100 when a finding's rule name contains "Destructive" or "Privilege"
/// (case-sensitive), else 90; risk rating always "High"; findings as the scan returned them. A blocked
/// diff publishes LogBlock {first description, block_payload(diff)} and then LogAudit
/// {"IDE Scan (Blocked)", {"reason", "risk_score"}} into `state.events` before answering. `source` is
/// not used. Holds the rule set's read access only while copying the list; logs nothing.
[[nodiscard]] boost::asio::awaitable<http::HttpResponse> handle_local_diff(state::HandlerState state,
                                                                               DiffRequest request);

/// The same for one shell command (kind Command), with these differences: blocked exactly when there
/// are findings; risk rating "High" when blocked, "Low" when allowed; every finding's `match_text` is
/// emptied in the answer (the LogBlock payload is redacted with the full findings); the LogAudit action
/// is "Terminal Command (Blocked)".
[[nodiscard]] boost::asio::awaitable<http::HttpResponse> handle_local_command(state::HandlerState state,
                                                                                  CommandRequest request);

}  // namespace velkor::proxy
