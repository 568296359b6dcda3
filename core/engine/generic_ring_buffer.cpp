/*
 * Validates ring capacities: refuses zero and non-powers of two with ValidationError before any
 * slots are allocated.
 */
#include "core/engine/generic_ring_buffer.hpp"

#include <string>

namespace tormid::engine::detail {

boost::system::result<void, common::TormidError> check_ring_capacity(std::size_t capacity) {
  if (capacity == 0) {
    return common::TormidError{common::ValidationError{"ring buffer capacity must not be zero"}};
  }
  // Powers of two share no bits with capacity - 1: 8 & 7 == 0, but 12 & 11 == 8.
  if ((capacity & (capacity - 1)) != 0) {
    return common::TormidError{common::ValidationError{
        "ring buffer capacity must be a power of two, got " + std::to_string(capacity)}};
  }
  return {};
}

}  // namespace tormid::engine::detail
