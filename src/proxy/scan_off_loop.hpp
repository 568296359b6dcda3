#pragma once
// Scans that keep the event loop free: a large text is scanned on the compute pool.

#include <cstddef>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/model/content_kind.hpp"
#include "src/state/rule_set.hpp"
#include "src/security/scanner.hpp"

namespace velkor::proxy {

/// Texts of at least this many bytes are scanned on the compute pool; smaller ones are scanned in
/// place. The hand-off and hand-back cost about 35 µs of waiting; a 32 KiB scan holds a loop about
/// 200 µs, so from here on the hand-off adds at most a tenth to the scan, while every shorter
/// request on the same loop no longer waits for it (measured by bench/scan_hand_off_bench.cpp).
inline constexpr std::size_t kOffLoopScanBytes = 32 * 1024;

/// security::scan_hardened(kind, text, rules), with the same result; on the compute pool when
/// `text` has at least kOffLoopScanBytes bytes, and the caller resumes on its own executor after.
/// `text` and `rules` must stay alive until the returned awaitable completes.
[[nodiscard]] boost::asio::awaitable<security::HardenedScan> scan_off_loop(
    detection::ContentKind kind, std::string_view text, std::span<const db::InterceptorRule> rules);

}  // namespace velkor::proxy
