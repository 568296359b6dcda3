#pragma once
// RegexError: why a pattern of the system's dialect did not compile.

#include <boost/assert/source_location.hpp>

#include <string>

namespace velkor::regex {

/// Why a pattern did not compile: RE2's description of the error, e.g.
/// "invalid perl operator: (?=" or "pattern too large - compile failed", or the dialect layer's,
/// e.g. "invalid class operation: missing operand of &&".
struct RegexError {
  std::string message;
};

/// Lets `result<T, RegexError>::value()` report an error result; throws std::runtime_error with the
/// message. Code on the request path tests the result instead of calling value().
[[noreturn]] void throw_exception_from_error(const RegexError& error,
                                             const boost::source_location& location);

}  // namespace velkor::regex
