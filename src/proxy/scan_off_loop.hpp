#pragma once
// Work on large texts that keeps the event loop free: a large text is scanned, and a large JSON body
// written, on the compute pool.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "src/model/content_kind.hpp"
#include "src/state/rule_set.hpp"
#include "src/security/scanner.hpp"

namespace velkor::proxy {

/// Texts of at least this many bytes are scanned on the compute pool; smaller ones are scanned in
/// place. The hand-off and hand-back cost the request 30 to 90 µs of waiting, while a 32 KiB scan
/// holds a loop 140 to 200 µs, which every other request on that loop would wait for: from here on
/// the loop is spared more than the request pays (measured by bench/scan_hand_off_bench.cpp).
inline constexpr std::size_t kOffLoopScanBytes = 32 * 1024;

/// security::scan_hardened(kind, text, rules), with the same result; on the compute pool when
/// `text` has at least kOffLoopScanBytes bytes, and the caller resumes on its own executor after.
/// `text` and `rules` must stay alive until the returned awaitable completes.
[[nodiscard]] boost::asio::awaitable<security::HardenedScan> scan_off_loop(
    model::ContentKind kind, std::string_view text, std::span<const model::InterceptorRule> rules);

/// The prompt text of a chat body and its hardened scan.
struct PromptScan {
  std::string prompt;           ///< collect_prompt_text(body)
  security::HardenedScan scan;  ///< scan_hardened(ContentKind::Prompt, prompt, rules)
};

/// Collects the prompt text of the chat request `body` and scans it, with the same results as
/// collect_prompt_text and security::scan_hardened; both on the compute pool when the prompt has at
/// least kOffLoopScanBytes bytes, so that copying a large prompt does not hold the loop either. The
/// caller resumes on its own executor. `body` and `rules` must stay alive, unchanged, until the
/// returned awaitable completes.
[[nodiscard]] boost::asio::awaitable<PromptScan> scan_prompt_off_loop(const boost::json::value& body,
                                                                      std::span<const model::InterceptorRule> rules);

/// json::write_sorted(body), with the same result; on the compute pool when `text_bytes` (the
/// size of the texts the body holds, e.g. its prompt) is at least server::kOffLoopReadBytes, and
/// the caller resumes on its own executor after. `body` must stay alive, unchanged, until the
/// returned awaitable completes.
[[nodiscard]] boost::asio::awaitable<std::string> write_sorted_off_loop(const boost::json::value& body,
                                                                        std::size_t text_bytes);

}  // namespace velkor::proxy
