/*
 * Checks detail::canon_enforce_from on a table of raw settings. Only "off", "false" or "0" in any
 * ASCII case switch enforcement off, after trimming surrounding whitespace, including non-ASCII
 * spaces such as U+3000. Unset, blank or any other text leaves it on.
 */
#include "src/canon/canon_enforce.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velkor::canon {
namespace {

TEST(CanonEnforce, ValuesThatSwitchItOff) {
  struct Case {
    std::optional<std::string> raw;
    bool enabled;
  };
  const Case cases[] = {
      {"off", false},
      {"OFF", false},
      {"False", false},
      {"0", false},
      {" oFf\n", false},
      {"\u3000false\u00A0", false},
      {"\tFALSE\r\n", false},
      {std::nullopt, true},
      {"", true},
      {"   ", true},
      {"no", true},
      {"00", true},
      {"1", true},
      {"of f", true},
      {"o\u200Bff", true},
      {"\xFFoff", true},   // not valid UTF-8: counts as empty
      {"\u0130ff", true},  // only ASCII letters are lowered
  };
  for (const auto& c : cases) {
    // An unset value prints as "<unset>", so a failing case is still named.
    SCOPED_TRACE(c.raw.value_or("<unset>"));
    EXPECT_EQ(detail::canon_enforce_from(c.raw), c.enabled);
  }
}

}  // namespace
}  // namespace velkor::canon
