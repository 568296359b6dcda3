#pragma once
// The plain scan: every provider of the registry over one text.

#include <span>
#include <string_view>
#include <vector>

#include "src/model/content_kind.hpp"
#include "src/detection/provider.hpp"
#include "src/model/db.hpp"
#include "src/model/finding.hpp"

namespace velkor::detection {

/// The four providers in their fixed order: secret, pii, command, custom. Built on the first call,
/// thread-safely; afterwards the same read-only list for the life of the process.
[[nodiscard]] const std::vector<const DetectionProvider*>& registry();

/// Runs every provider of `registry`, in order, over `content` of the given kind with the workspace
/// `rules`, and concatenates their findings: all secret findings, then personal-data findings, then
/// command findings, then workspace-rule findings. Nothing is merged or removed. Never fails; the
/// text is read through views, never copied. Safe to call from any number of threads at once.
/// Example: scan(ContentKind::Prompt, "", {}) gives {}.
[[nodiscard]] std::vector<model::Finding> scan(model::ContentKind kind, std::string_view content,
                                                  std::span<const model::InterceptorRule> rules);

/// The same scan over a context built by the caller (its content, rules and kind), for a caller
/// that also reads the context's segments: they are cut once. The context is used by this thread
/// only during the call.
[[nodiscard]] std::vector<model::Finding> scan(const DetectionContext& context);

}  // namespace velkor::detection
