#include "src/net/memory_release.hpp"

#include <malloc.h>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace velkor::platform {
namespace {

// Under AddressSanitizer or ThreadSanitizer the sanitizer's allocator serves every block: the C
// library's heap holds nothing to give back, and trimming a heap it never set up can crash.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerHeap = true;
#elif defined(__has_feature)
constexpr bool kSanitizerHeap = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitizerHeap = false;
#endif

// Blocks up to this size come from the heap, whose pages stay mapped until the next trim.
constexpr std::size_t kHeapBlockLimit = 32 * 1024 * 1024;
// Free memory at the top of a heap beyond this goes back to the system at once; below it, it is
// kept for the next body or scan until release_memory_now, which a thread runs once its big work
// is over. As much as the largest heap block: a scan with many findings (tens of MiB of findings,
// index and answer) reuses the pages of the one before it instead of faulting them in again.
constexpr std::size_t kHeapKeptBytes = 32 * 1024 * 1024;
// Freeing a block of at least 64 KiB makes the allocator compare its heap's free top with the trim
// threshold; release_memory_now frees one this size with the threshold lowered to it.
constexpr std::size_t kTopTrimProbeBytes = 128 * 1024;

// Set by map_big_blocks: the heaps then keep free memory at their top, and trim_own_heap_top puts
// the trim threshold back to what map_big_blocks chose. Without it, the allocator's own sliding
// thresholds stay untouched.
std::atomic<bool> heap_tops_kept{false};

// Gives back the free top of the calling thread's heap beyond the allocator's small pad.
void trim_own_heap_top() {
  // The threshold is process-wide: one thread at a time lowers it, and puts it back at once. A free
  // elsewhere meanwhile may trim its own heap too, which is harmless.
  static std::mutex threshold_mutex;
  std::lock_guard lock{threshold_mutex};
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTopTrimProbeBytes));
  void* volatile probe = ::malloc(kTopTrimProbeBytes);  // volatile: the pair must not be elided
  ::free(probe);
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapKeptBytes));
}

// One per execution context: the trim due there, one second after the last big body. A trim in
// the middle of a burst would hand back pages the next body faults in again at once.
class TrimService final : public net::execution_context::service {
 public:
  using key_type = TrimService;
  static inline net::execution_context::id id;

  explicit TrimService(net::execution_context& context) : service{context} {}

  void schedule(const net::any_io_executor& ex) {
    std::lock_guard lock{mutex_};
    last_ = Clock::now();
    if (due_) return;
    due_ = true;
    wait(std::make_shared<net::steady_timer>(ex), last_ + kQuietTime);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kQuietTime{1};

  void wait(std::shared_ptr<net::steady_timer> timer, Clock::time_point at) {
    timer->expires_at(at);
    timer->async_wait([this, timer](const boost::system::error_code& ec) {
      {
        std::lock_guard lock{mutex_};
        if (!ec && Clock::now() < last_ + kQuietTime) return wait(timer, last_ + kQuietTime);
        due_ = false;
      }
      if (!ec) release_memory_now();
    });
  }

  void shutdown() override {}
  std::mutex mutex_;
  bool due_ = false;
  Clock::time_point last_;
};

}  // namespace

void map_big_blocks() {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockLimit));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapKeptBytes));
  heap_tops_kept.store(true, std::memory_order_relaxed);
}

void release_memory_now() {
  if constexpr (kSanitizerHeap) return;
  if (heap_tops_kept.load(std::memory_order_relaxed)) trim_own_heap_top();
  ::malloc_trim(0);
}

void release_memory_soon(const net::any_io_executor& ex) {
  net::use_service<TrimService>(net::query(ex, net::execution::context)).schedule(ex);
}

}  // namespace velkor::platform
