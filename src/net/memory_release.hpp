// Giving memory back to the system after big request and answer bodies are freed.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>

namespace velkor::platform {

namespace net = boost::asio;

/// A body of at least this many bytes is big: freeing it is worth giving memory back.
inline constexpr std::size_t kBigBodyBytes = 1024 * 1024;

/// Keeps blocks of up to 32 MiB (every JSON body, with room) in the allocator's heaps and up to
/// 32 MiB of free memory at the top of each heap (fixed thresholds, not the allocator's sliding ones):
/// a block mapped anew for each big body costs a page fault per 4 KiB touched, which on a virtual
/// machine is most of a 1 MiB request's time. The memory goes back to the system through
/// release_memory_now, which the loops run after big bodies and the compute pool's threads when
/// idle. Call once at start-up, before the worker threads run.
void map_big_blocks();

/// Gives free heap memory back to the system now: the free blocks of every heap (malloc_trim), and,
/// once map_big_blocks has run, the free top of the calling thread's own heap, which malloc_trim
/// does not reach and which the heap otherwise keeps up to 32 MiB of. The next big body faults its
/// pages in again, so call this when a thread's big work is over, not between bodies. Thread-safe.
void release_memory_now();

/// Calls release_memory_now on `ex`'s execution context once no big body has been freed there for
/// one second; so a burst of big bodies costs one release, after it, per loop, and the bodies of
/// the burst reuse the pages of those before them. Call after a big body was freed. Thread-safe.
void release_memory_soon(const net::any_io_executor& ex);

}  // namespace velkor::platform
