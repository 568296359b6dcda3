#pragma once
// The serve branch: configuration, logging, the cloud probe, shared state, background tasks, router,
// listener and the serving loop.

#include <boost/asio/awaitable.hpp>

namespace velkor::proxy {

/// Runs serve start-up and then serves until the process ends. Never returns in normal operation. Ends
/// the process itself: status 2 for a bad PORT, a missing API key or a key the cloud rejects (401);
/// status 1 when the listener cannot be opened or serving fails.
boost::asio::awaitable<void> run_serve();

}  // namespace velkor::proxy
