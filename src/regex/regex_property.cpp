/*
 * Parses the \p and \P property escapes of a pattern into a kind and a value, looked up in ICU's
 * name tables, and writes them in a form RE2 accepts. parse reads the escape, its negations and
 * its key, and picks the kind; property_set turns kind and value into ICU code points. re2_form
 * spells the property with RE2's own category names where it can. append_atom and append_members
 * use that spelling, or fall back to listing the code points. The user's negation and the
 * complement re2_form may add are kept apart and combined with != only when the escape is written
 * out.
 */
#include "src/regex/regex_property.hpp"

#include <unicode/uchar.h>
#include <unicode/ucpmap.h>

#include <array>
#include <utility>

#include "src/regex/regex_unicode_set.hpp"

namespace velkor::regex::detail {
namespace {

// ICU's own binary properties (not Unicode's) and the properties of strings are not in the dialect.
bool dialect_binary_property(UProperty property) {
  // Values outside ICU's binary range are rejected here, which includes the UCHAR_INVALID_CODE
  // that u_getPropertyEnum returns for an unknown name.
  if (property < UCHAR_BINARY_START || property >= UCHAR_BINARY_LIMIT) {
    return false;
  }
  switch (property) {
    case UCHAR_CASE_SENSITIVE:
    case UCHAR_NFD_INERT:
    case UCHAR_NFKD_INERT:
    case UCHAR_NFC_INERT:
    case UCHAR_NFKC_INERT:
    case UCHAR_SEGMENT_STARTER:
    case UCHAR_POSIX_ALNUM:
    case UCHAR_POSIX_BLANK:
    case UCHAR_POSIX_GRAPH:
    case UCHAR_POSIX_PRINT:
    case UCHAR_POSIX_XDIGIT:
      return false;
    default:
      // UCHAR_BASIC_EMOJI through UCHAR_RGI_EMOJI are the properties of strings; every other
      // binary property left after the cases above is accepted.
      return property < UCHAR_BASIC_EMOJI || property > UCHAR_RGI_EMOJI;
  }
}

// A name ICU can look up: ASCII letters, digits, spaces, '_', '-' and '.' only (so no NUL cuts it
// short), and not empty.
bool plain_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == '_' || c == '-' || c == '.';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// `name` with case, spaces, '_' and '-' dropped, for the names ICU does not know.
std::string loose(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == ' ' || c == '_' || c == '-') {
      continue;
    }
    // Only ASCII letters are lowered, which is enough because plain_name has already limited the
    // name to ASCII when this runs; e.g. "White_Space" gives "whitespace".
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// The code points whose value of `property` (an enumerated property ICU keeps as a map) passes
// `wanted`, from ICU's cached map of the property.
template <class Wanted>
icu::UnicodeSet map_set(UProperty property, Wanted wanted) {
  icu::UnicodeSet set;
  UErrorCode status = U_ZERO_ERROR;
  const UCPMap* map = u_getIntPropertyMap(property, &status);
  if (U_FAILURE(status)) {
    return set;
  }
  UChar32 start = 0;
  std::uint32_t value = 0;
  UChar32 end = 0;
  // ucpmap_getRange returns the last code point of the run that starts at `start` and has a single
  // value, and a negative number past U+10FFFF, so the set is built one run at a time.
  while ((end = ucpmap_getRange(map, start, UCPMAP_RANGE_NORMAL, 0, nullptr, nullptr, &value)) >= 0) {
    if (wanted(value)) {
      set.add(start, end);
    }
    start = end + 1;
  }
  return set;
}

// The seven major groups together cover every General_Category; "Assigned" takes this mask without
// Cn, and re2_form complements within it.
constexpr std::int32_t kAllCategories = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK |
                                        U_GC_S_MASK | U_GC_Z_MASK | U_GC_C_MASK;

}  // namespace

boost::system::result<PropertyEscape, RegexError> PropertyEscape::parse(std::string_view pattern,
                                                                        std::size_t start) {
  // The caller guarantees 'p' or 'P' here; \P starts out negated.
  bool negated = pattern[start + 1] == 'P';
  std::size_t i = start + 2;
  std::string_view body;
  std::size_t end = 0;
  // Braced form: the body runs to the first '}'. For "\P{Letter}x" at 0, close is 9, body is
  // "Letter" and end is 10.
  if (i < pattern.size() && pattern[i] == '{') {
    const std::size_t close = pattern.find('}', i + 1);
    if (close == std::string_view::npos) {
      return RegexError{"missing closing }: " + std::string(pattern.substr(start))};
    }
    body = pattern.substr(i + 1, close - i - 1);
    end = close + 1;
  } else if (i < pattern.size() && static_cast<unsigned char>(pattern[i]) < 0x80) {
    body = pattern.substr(i, 1);
    end = i + 1;
  } else {
    return RegexError{"invalid Unicode property: " + std::string(pattern.substr(start, i - start))};
  }
  const std::string escape(pattern.substr(start, end - start));
  if (!body.empty() && body.front() == '^') {
    negated = !negated;
    body.remove_prefix(1);
  }

  std::string_view key;
  std::string_view value = body;
  bool has_key = false;
  // "!=" is tried before '=' so that "gc!=Lu" splits into key "gc", not "gc!".
  if (const std::size_t ne = body.find("!="); ne != std::string_view::npos) {
    negated = !negated;
    has_key = true;
    key = body.substr(0, ne);
    value = body.substr(ne + 2);
  } else if (const std::size_t eq = body.find_first_of("=:"); eq != std::string_view::npos) {
    has_key = true;
    key = body.substr(0, eq);
    value = body.substr(eq + 1);
  }
  const RegexError unknown{"invalid Unicode property: " + escape};
  // plain_name keeps NUL and any other byte ICU cannot look up out of the C strings passed to ICU.
  if (!plain_name(value) || (has_key && !plain_name(key))) {
    return unknown;
  }
  const std::string value_text(value);

  Kind kind = Kind::Any;
  std::int32_t code = UCHAR_INVALID_CODE;
  // Only gc and sc/scx keys are taken; any other key leaves code invalid and is rejected below.
  // Script_Extensions values are looked up as Script values because both properties share the same
  // value names.
  if (has_key) {
    const UProperty property = u_getPropertyEnum(std::string(key).c_str());
    if (property == UCHAR_GENERAL_CATEGORY || property == UCHAR_GENERAL_CATEGORY_MASK) {
      kind = Kind::GeneralCategory;
      code = u_getPropertyValueEnum(UCHAR_GENERAL_CATEGORY_MASK, value_text.c_str());
    } else if (property == UCHAR_SCRIPT || property == UCHAR_SCRIPT_EXTENSIONS) {
      kind = property == UCHAR_SCRIPT ? Kind::Script : Kind::ScriptExtensions;
      code = u_getPropertyValueEnum(UCHAR_SCRIPT, value_text.c_str());
    }
  } else if (const std::string name = loose(value); name == "any" || name == "ascii" || name == "assigned") {
    kind = name == "ascii" ? Kind::Ascii : name == "any" ? Kind::Any : Kind::GeneralCategory;
    // Any and Ascii carry no value; 0 only marks a successful lookup. Assigned becomes the mask of
    // every category but Cn.
    code = name == "assigned" ? (kAllCategories & ~U_GC_CN_MASK) : 0;
  } else if (code = u_getPropertyValueEnum(UCHAR_GENERAL_CATEGORY_MASK, value_text.c_str());
             code != UCHAR_INVALID_CODE) {
    kind = Kind::GeneralCategory;
  } else if (code = u_getPropertyValueEnum(UCHAR_SCRIPT, value_text.c_str()); code != UCHAR_INVALID_CODE) {
    kind = Kind::Script;
  } else if (const UProperty property = u_getPropertyEnum(value_text.c_str());
             dialect_binary_property(property)) {
    kind = Kind::Binary;
    code = property;
  }
  if (code == UCHAR_INVALID_CODE) {
    return unknown;
  }

  PropertyEscape escape_value(kind, code, negated, end);
  // ICU also knows script codes that are not Unicode scripts (Latf, ...): no code point has them.
  if ((kind == Kind::Script || kind == Kind::ScriptExtensions) && escape_value.property_set().isEmpty()) {
    return unknown;
  }
  return escape_value;
}

icu::UnicodeSet PropertyEscape::property_set() const {
  switch (kind_) {
    case Kind::Any:
      return icu::UnicodeSet(0, 0x10FFFF);
    case Kind::Ascii:
      return icu::UnicodeSet(0, 0x7F);
    case Kind::GeneralCategory:
      return map_set(UCHAR_GENERAL_CATEGORY,
                     [this](std::uint32_t category) { return (U_MASK(category) & value_) != 0; });
    case Kind::Script:
      return map_set(UCHAR_SCRIPT, [this](std::uint32_t script) { return script == static_cast<std::uint32_t>(value_); });
    case Kind::ScriptExtensions: {
      icu::UnicodeSet set;
      UErrorCode status = U_ZERO_ERROR;
      // Script_Extensions can give a code point several scripts, so membership comes from ICU's
      // set builder rather than from a map; on failure the set is empty.
      set.applyIntPropertyValue(UCHAR_SCRIPT_EXTENSIONS, value_, status);
      return U_FAILURE(status) ? icu::UnicodeSet() : set;
    }
    case Kind::Binary:
      break;
  }
  UErrorCode status = U_ZERO_ERROR;
  const USet* set = u_getBinaryPropertySet(static_cast<UProperty>(value_), &status);
  // ICU's set is frozen, and so would be a copy of it: add its members to a new set instead.
  icu::UnicodeSet thawed;
  if (U_SUCCESS(status)) {
    thawed.addAll(*icu::UnicodeSet::fromUSet(set));
  }
  return thawed;
}

PropertyEscape::Re2Form PropertyEscape::re2_form() const {
  Re2Form form;
  if (kind_ == Kind::Any) {
    form.members = "\\p{Any}";
    form.single = true;
  } else if (kind_ == Kind::Ascii) {
    // Not single, so this is written as the bracket class "[\x{0}-\x{7F}]".
    form.members = "\\x{0}-\\x{7F}";
  } else if (kind_ == Kind::GeneralCategory) {
    // RE2 names every category but Cn, and its C lacks Cn: a mask holding Cn is spelled as the
    // complement of the categories it leaves out, which never hold Cn.
    form.complement = (value_ & U_GC_CN_MASK) != 0;
    // Example: \p{C} holds Cn, so complement is set and mask becomes L|M|N|P|S|Z, spelled
    // "\p{L}\p{M}\p{N}\p{P}\p{S}\p{Z}" and negated on output.
    std::int32_t mask = form.complement ? (kAllCategories & ~value_) : value_;
    if (mask == 0) {
      form.members = "\\p{Any}";  // every category: only reachable through a complement
      form.single = true;
      form.complement = false;
      return form;
    }
    int names = 0;
    static constexpr std::array<std::pair<std::int32_t, std::string_view>, 6> kGroups{{
        {U_GC_L_MASK, "L"}, {U_GC_M_MASK, "M"}, {U_GC_N_MASK, "N"},
        {U_GC_P_MASK, "P"}, {U_GC_S_MASK, "S"}, {U_GC_Z_MASK, "Z"},
    }};
    // Whole groups are named first and removed from the mask, so the loop below names only the
    // categories left over; LC (Lu|Ll|Lt) is not the whole L group and comes out as
    // "\p{Lu}\p{Ll}\p{Lt}".
    for (const auto& [group, name] : kGroups) {
      if ((mask & group) == group) {
        form.members += "\\p{" + std::string(name) + "}";
        mask &= ~group;
        ++names;
      }
    }
    // Category 0 is Cn, which RE2 cannot name; the mask never holds it here, because a mask
    // holding Cn was complemented above.
    for (std::int32_t category = 1; category < U_CHAR_CATEGORY_COUNT; ++category) {
      if ((mask & U_MASK(category)) != 0) {
        form.members += "\\p{";
        form.members += u_getPropertyValueName(UCHAR_GENERAL_CATEGORY, category, U_SHORT_PROPERTY_NAME);
        form.members += '}';
        ++names;
      }
    }
    // With exactly one name, append_atom can write \p{X} or \P{X} directly instead of a bracket
    // class.
    form.single = names == 1;
  }
  return form;
}

void PropertyEscape::append_atom(std::string& out) const {
  const Re2Form form = re2_form();
  if (form.members.empty()) {
    // Scripts and binary properties have no RE2 spelling here, so their code points are listed;
    // append_class applies the negation and covers the empty set.
    append_class(out, property_set(), negated_);
    return;
  }
  // Two negations cancel: \P{C} is written as the positive class of groups L through Z.
  const bool negated = negated_ != form.complement;
  if (form.single) {
    out += negated ? "\\P" : "\\p";
    // Skipping the first two characters drops the "\p" of "\p{Name}", so the prefix chosen above
    // takes its place.
    out.append(form.members, 2);
    return;
  }
  out += negated ? "[^" : "[";
  out += form.members;
  out += ']';
}

bool PropertyEscape::append_members(std::string& out, bool fold) const {
  const Re2Form form = re2_form();
  if (form.members.empty()) {
    // Listed members cannot carry a negation inside a class, so code_points applies it, folding
    // first when `fold` is set.
    append_class_members(out, code_points(fold));
    return true;
  }
  const bool negated = negated_ != form.complement;
  if (!negated) {
    out += form.members;
    return true;
  }
  // A negated list of several names cannot be nested inside another class; the caller is told so
  // by false.
  if (!form.single) {
    return false;
  }
  out += "\\P";
  out.append(form.members, 2);
  return true;
}

icu::UnicodeSet PropertyEscape::code_points(bool fold) const {
  icu::UnicodeSet set = property_set();
  if (negated_) {
    if (fold) {
      // Closing over case before the complement keeps every case variant of a member out of the
      // result; e.g. \P{Lu} under (?i) then also excludes the lowercase letters.
      close_over_simple_case(set);
    }
    set.complement();
  }
  return set;
}

}  // namespace velkor::regex::detail
