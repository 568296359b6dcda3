/*
 * Gets the what() text of a stored exception by rethrowing it and catching it here.
 */
#include "src/log/exception_what.hpp"

namespace velkor::log {

std::optional<std::string> exception_what(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace velkor::log
