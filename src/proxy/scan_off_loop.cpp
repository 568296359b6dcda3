#include "src/proxy/scan_off_loop.hpp"

#include "src/net/compute_pool.hpp"

namespace velkor::proxy {

boost::asio::awaitable<security::HardenedScan> scan_off_loop(detection::ContentKind kind, std::string_view text,
                                                             std::span<const db::InterceptorRule> rules) {
  if (text.size() < kOffLoopScanBytes) co_return security::scan_hardened(kind, text, rules);
  co_return co_await platform::run_on_compute_pool([kind, text, rules] { return security::scan_hardened(kind, text, rules); });
}

}  // namespace velkor::proxy
