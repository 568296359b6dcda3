#include "src/net/compute_pool.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace velkor::platform {

std::size_t compute_pool_threads() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return std::max<std::size_t>(1, online > 0 ? static_cast<std::size_t>(online) / 2 : 1);
}

net::thread_pool& compute_pool() {
  // Created on first use (thread-safe), so a process that never scans a large text starts no thread.
  static net::thread_pool pool{compute_pool_threads()};
  return pool;
}

namespace detail {

void lower_thread_priority_once() noexcept {
  // On Linux the nice value of PRIO_PROCESS with a thread id belongs to that thread alone.
  static thread_local const bool lowered = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10) == 0;
  (void)lowered;
}

}  // namespace detail

}  // namespace velkor::platform
