/*
 * Prints a message for a broken built-in pattern, then aborts.
 */
#include "src/detection/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace velkor::detection::detail {

void fail_built_in(std::string_view message, std::string_view detail) noexcept {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(detail.size()), detail.data());
  // Flushes before std::abort so the line is surely written.
  std::fflush(stderr);
  std::abort();
}

}  // namespace velkor::detection::detail
