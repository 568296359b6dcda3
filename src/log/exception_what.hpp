#pragma once
// The message of an exception caught as a std::exception_ptr, for logging what escaped a task.

#include <exception>
#include <optional>
#include <string>

namespace velkor::log {

/// what() of the exception `error` holds when it is a std::exception; nullopt when it is of another type
/// or `error` is null. Rethrows `error` internally and catches everything: throws nothing but
/// std::bad_alloc. Example: exception_what(std::make_exception_ptr(std::runtime_error("x"))) == "x".
[[nodiscard]] std::optional<std::string> exception_what(std::exception_ptr error);

}  // namespace velkor::log
