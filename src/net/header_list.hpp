#pragma once
// HTTP header fields as an ordered list of (name, value) pairs.

#include <string>
#include <utility>
#include <vector>

namespace velkor::platform {

// Header fields in the order they were received or are to be sent. Repeated names stay repeated and
// are never merged; names and values are kept exactly as given (no case folding, no trimming beyond
// what the parser producing the list documents).
using HeaderList = std::vector<std::pair<std::string, std::string>>;

}  // namespace velkor::platform
