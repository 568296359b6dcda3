#pragma once
// DetectionProvider: the interface every detector implements.

#include <string_view>
#include <vector>

#include "src/detection/context.hpp"
#include "src/model/finding.hpp"

namespace velkor::detection {

/// A stateless detector. One shared instance of each lives in the registry for the life of the
/// process; `scan` may run on any number of threads at once (each with its own context).
class DetectionProvider {
 public:
  virtual ~DetectionProvider() = default;

  /// A short constant text naming the provider ("secret", "pii", "command", "custom").
  [[nodiscard]] virtual std::string_view name() const = 0;

  /// The findings for `context`, in the provider's own order; possibly empty. Never fails.
  [[nodiscard]] virtual std::vector<model::Finding> scan(const DetectionContext& context) const = 0;

 protected:
  DetectionProvider() = default;
  DetectionProvider(const DetectionProvider&) = default;
  DetectionProvider& operator=(const DetectionProvider&) = default;
};

}  // namespace velkor::detection
