/*
 * Runs content scans and sorted JSON writing either inline on the current event loop or on the
 * compute pool, chosen by comparing the input size with a byte threshold.
 */
#include "src/proxy/scan_off_loop.hpp"

#include "src/json/json.hpp"
#include "src/runtime/compute_pool.hpp"
#include "src/server/http_router.hpp"
#include "src/proxy/chat_messages.hpp"

namespace velkor::proxy {

boost::asio::awaitable<security::HardenedScan> scan_off_loop(model::ContentKind kind, std::string_view text,
                                                             std::span<const model::InterceptorRule> rules) {
  // The lambda copies the view and the span, not the data they refer to, so text and rules must
  // stay alive until the awaitable completes.
  return runtime::run_on_compute_pool_if(
      text.size() >= kOffLoopScanBytes, [kind, text, rules] { return security::scan_hardened(kind, text, rules); });
}

boost::asio::awaitable<PromptScan> scan_prompt_off_loop(const boost::json::value& body,
                                                      std::span<const model::InterceptorRule> rules) {
  auto collect_and_scan = [&body, rules] {
    PromptScan result{collect_prompt_text(body), {}};
    result.scan = security::scan_hardened(model::ContentKind::Prompt, result.prompt, rules);
    return result;
  };
  // The size test uses prompt_text_size, so the prompt is collected only once, inside whichever
  // context is chosen.
  return runtime::run_on_compute_pool_if(prompt_text_size(body) >= kOffLoopScanBytes, collect_and_scan);
}

// Uses the body-reading threshold kOffLoopReadBytes rather than the scan one, measured on the
// caller's text_bytes.
boost::asio::awaitable<std::string> write_sorted_off_loop(const boost::json::value& body, std::size_t text_bytes) {
  return runtime::run_on_compute_pool_if(text_bytes >= server::kOffLoopReadBytes,
                                          [&body] { return json::write_sorted(body); });
}

}  // namespace velkor::proxy
