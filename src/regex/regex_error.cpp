/*
 * Turns an error result into a thrown std::runtime_error carrying its message.
 */
#include "src/regex/regex_error.hpp"

#include <stdexcept>

namespace velkor::regex {

void throw_exception_from_error(const RegexError& error, const boost::source_location&) {
  throw std::runtime_error(error.message);
}

}  // namespace velkor::regex
