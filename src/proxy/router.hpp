#pragma once
// The local HTTP API: three POST routes and the forwarding fallback.

#include <memory>

#include "src/server/http_router.hpp"
#include "src/state/app_state.hpp"

namespace velkor::proxy {

/// Builds the router: POST /v1/chat/completions, POST /intercept/diff, POST /intercept/command, then the
/// fallback for every other path; each handler call gets its own copy of `state`.
[[nodiscard]] std::shared_ptr<const server::Router> build_router(const state::HandlerState& state);

}  // namespace velkor::proxy
