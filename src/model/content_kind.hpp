#pragma once
// ContentKind: the kind of text handed to the detection engine.

#include <cstdint>

namespace velkor::model {

/// The kind of text being scanned; one byte, values fixed.
enum class ContentKind : std::uint8_t {
  Prompt = 0,   ///< the joined message texts of a chat request (also every canonical-form scan)
  Command = 1,  ///< one shell command line
  Diff = 2,     ///< a unified diff; only its added lines are scanned
};

}  // namespace velkor::model
