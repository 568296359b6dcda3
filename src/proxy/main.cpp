// Program entry: prepares the process, then either runs `check` on this thread alone or builds the
// runtime and runs the main task on it to its end.

#include <string>
#include <vector>

#ifdef VELKOR_WITH_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

#include "src/platform/process.hpp"
#include "src/proxy/check_client.hpp"
#include "src/proxy/command_line.hpp"
#include "src/proxy/runtime.hpp"

#ifdef VELKOR_WITH_JEMALLOC
// The allocator's settings, read when it starts: free pages go back to the system about a second
// after they were last used (instead of ten), so that the memory of a burst of big bodies is returned
// soon after the burst, while the bodies within it still reuse each other's pages. They go back at
// once (muzzy 0), not lazily: lazily freed pages stay in the resident set until the system needs them.
extern "C" const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0";

namespace {

// Starts one allocator thread that returns free pages on that schedule even while the loops are
// idle (without it, pages are returned only when a thread allocates or frees again). Only the serve
// mode runs long enough to need it. Should the allocator refuse, pages are still returned, at the
// next allocation.
void start_allocator_thread() {
  std::size_t one = 1;
  bool on = true;
  (void)mallctl("max_background_threads", nullptr, nullptr, &one, sizeof one);
  (void)mallctl("background_thread", nullptr, nullptr, &on, sizeof on);
}

}  // namespace
#endif

int main(int argc, char** argv) {
  velkor::platform::prepare_process();
  std::vector<std::string> args(argv, argv + argc);
  const auto mode = velkor::proxy::select_mode(args);
  // `check` asks the running proxy one question and exits: it needs neither worker threads nor the
  // runtime, and starting them would cost more than the question itself.
  if (mode == velkor::proxy::Mode::Check) {
    velkor::platform::exit_now(velkor::proxy::run_check(velkor::proxy::check_arguments(args)));
  }
#ifdef VELKOR_WITH_JEMALLOC
  if (mode == velkor::proxy::Mode::Serve) start_allocator_thread();
#endif
  velkor::proxy::run_main_task(velkor::proxy::async_main(std::move(args)));
  return 0;
}
