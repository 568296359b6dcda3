#pragma once
// The Unicode property escapes of the dialect (\p{...}, \P{...}, \pL), resolved against ICU's tables
// and written in the form RE2 accepts.

#include <boost/system/result.hpp>
#include <unicode/uniset.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/regex/regex_error.hpp"

namespace velkor::regex::detail {

/// One property escape of a pattern.
///
/// Names are matched loosely (case, spaces, '_' and '-' ignored), as long or short aliases:
/// | form                                   | meaning                                          |
/// |----------------------------------------|--------------------------------------------------|
/// | \p{Any} \p{ASCII} \p{Assigned}          | every code point; U+0000..U+007F; not Cn          |
/// | \p{L} \p{Letter} \p{gc=Lu} \pN          | a General_Category value, also groups (L, LC, C)  |
/// | \p{Greek} \p{sc=Grek} \p{Script=Greek}  | a Script value                                    |
/// | \p{scx=Greek} \p{Script_Extensions=...} | a Script_Extensions value                         |
/// | \p{Alphabetic} \p{White_Space} \p{Lower}| a binary Unicode property                         |
/// A bare name is tried as a category, then a script, then a binary property. ':' may stand for
/// '='; "!=" negates, as do \P and a leading '^' inside the braces (each flips the meaning).
class PropertyEscape {
 public:
  /// Parses the escape at pattern[start] == '\\' with pattern[start + 1] 'p' or 'P'.
  /// Error: no closing '}', an unknown name or value, a property outside the table above (Age,
  /// Block, ICU's own POSIX-like properties, properties of strings).
  /// Example: parse("\\P{Letter}x", 0) gives negated() true, end() 10.
  [[nodiscard]] static boost::system::result<PropertyEscape, RegexError> parse(std::string_view pattern,
                                                                               std::size_t start);

  /// The index of `pattern` just after the escape.
  [[nodiscard]] std::size_t end() const noexcept { return end_; }
  [[nodiscard]] bool negated() const noexcept { return negated_; }

  /// Appends the escape as an RE2 atom outside a class, e.g. "\p{L}", "[^\p{Lu}\p{Ll}\p{Lt}]" or a
  /// spelled-out "[\x{41}-\x{5A}...]". RE2 applies (?i) to it as the dialect does: folding first,
  /// then the negation.
  void append_atom(std::string& out) const;

  /// Appends the escape as members of an RE2 bracket class. `fold` says whether (?i) is on, since a
  /// spelled-out negation must be folded before it is complemented. Returns false, appending
  /// nothing, when RE2 cannot name it inside a class (a negated group such as \P{LC}).
  [[nodiscard]] bool append_members(std::string& out, bool fold) const;

  /// The code points the escape matches (negation applied; under `fold` the property is closed
  /// over simple case folding before it is complemented), from ICU's tables.
  [[nodiscard]] icu::UnicodeSet code_points(bool fold) const;

 private:
  enum class Kind { Any, Ascii, GeneralCategory, Script, ScriptExtensions, Binary };

  PropertyEscape(Kind kind, std::int32_t value, bool negated, std::size_t end)
      : kind_(kind), value_(value), negated_(negated), end_(end) {}

  // RE2's spelling of the property's members, e.g. "\p{Lu}\p{Ll}\p{Lt}"; empty if RE2 has none.
  // `complement` set: the members spell the code points outside the property.
  struct Re2Form {
    std::string members;
    bool single = false;  // members are exactly one "\p{Name}"
    bool complement = false;
  };
  [[nodiscard]] Re2Form re2_form() const;
  // The property's code points, before any negation, from ICU's tables.
  [[nodiscard]] icu::UnicodeSet property_set() const;

  Kind kind_;
  std::int32_t value_;  // category mask, script code or binary property, by kind_
  bool negated_;
  std::size_t end_;
};

}  // namespace velkor::regex::detail
