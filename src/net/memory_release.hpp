// Giving memory back to the system after big request and answer bodies are freed.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>

namespace velkor::platform {

namespace net = boost::asio;

/// A body of at least this many bytes is big: freeing it is worth giving memory back.
inline constexpr std::size_t kBigBodyBytes = 1024 * 1024;

/// Makes the allocator map blocks of kBigBodyBytes or more on their own (fixed, not the allocator's
/// sliding threshold), so that a big body's memory goes back to the system when it is freed. Call
/// once at start-up, before the worker threads run.
void map_big_blocks();

/// Trims the heap (malloc_trim) one second from now on `ex`'s execution context, unless a trim is
/// already due there; so a burst of big bodies costs one trim per second per loop. Call after a big
/// body was freed. Thread-safe.
void release_memory_soon(const net::any_io_executor& ex);

}  // namespace velkor::platform
