#include "core/common/error.hpp"

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include <unicode/uchar.h>

namespace tormid::common {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The digits are collected least significant first and then copied out in reverse, so 0x2028 is
// stored as "8202" and written as "2028". Eight slots hold every 32-bit value, and the do-while
// writes "0" for zero.
void append_hex(std::string& out, std::uint32_t number) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHexDigits[number & 0xF];
    number >>= 4;
  } while (number != 0);
  while (count > 0) out.push_back(digits[--count]);
}

// Decodes one strictly valid UTF-8 sequence at the start of `text` (no overlong forms, no surrogates,
// nothing above U+10FFFF). Returns the code point and the number of bytes, or {0, 0} when invalid.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text) {
  // byte(0) needs a non-empty text, which debug_quoted's loop guarantees; continuation bytes are
  // read only after the size check below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall to the invalid
  // branch, as do stray continuation bytes 0x80 to 0xBF and leads above 0xF4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // `minimum` rejects overlong three- and four-byte forms: E0 80 80 decodes to 0, below 0x800.
  // Leads F4 90 and up exceed 0x10FFFF and are caught here too.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, length};
}

// Control, format, surrogate, private-use and unassigned characters, line and paragraph separators,
// and every space separator except U+0020 are shown as their code point.
bool is_printable(char32_t code) {
  // U+0020 is itself a space separator, so it must be accepted before the category switch.
  if (code == U' ') return true;
  switch (u_charType(static_cast<UChar32>(code))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string decimal(std::uint64_t number) { return std::to_string(number); }

struct Field {
  std::string_view name;  // empty for an unnamed field
  std::string value;      // already rendered
};

// Writes `name` followed by its fields: "Name(v)" for unnamed fields, "Name { a: v, b: w }" for
// named ones; the alternate form puts each field on its own line.
std::string render(std::string_view name, std::initializer_list<Field> fields, bool alternate) {
  std::string out(name);
  if (fields.size() == 0) return out;
  // The first field decides the layout for all of them; Describe passes either one unnamed field
  // or only named ones.
  const bool named = !fields.begin()->name.empty();
  out += named ? " {" : "(";
  bool first = true;
  for (const Field& field : fields) {
    if (alternate) {
      out += "\n    ";
    } else {
      // Compact named output puts a space after the brace and between fields: "NotFound {
      // resource: \"rule\", id: \"7\" }".
      out += first ? (named ? " " : "") : ", ";
    }
    if (named) {
      out += field.name;
      out += ": ";
    }
    out += field.value;
    if (alternate) out += ",";
    first = false;
  }
  if (alternate) {
    out += named ? "\n}" : "\n)";
  } else {
    out += named ? " }" : ")";
  }
  return out;
}

// One overload per variant; `alternate` only reaches render, and variants without fields ignore
// it.
struct Describe {
  bool alternate;

  std::string operator()(const InvalidId& e) const { return unnamed("InvalidId", debug_quoted(e.value)); }
  std::string operator()(const CurrencyMismatch& e) const {
    return render("CurrencyMismatch",
                  {{"expected", debug_quoted(e.expected)}, {"actual", debug_quoted(e.actual)}}, alternate);
  }
  std::string operator()(const InsufficientFunds& e) const {
    return render("InsufficientFunds",
                  {{"available", debug_quoted(e.available)}, {"required", debug_quoted(e.required)}}, alternate);
  }
  std::string operator()(const AmountOverflow&) const { return "AmountOverflow"; }
  std::string operator()(const InvalidAmountScale& e) const {
    return unnamed("InvalidAmountScale", decimal(e.value));
  }
  std::string operator()(const NegativeAmount&) const { return "NegativeAmount"; }
  std::string operator()(const InvalidCurrency& e) const {
    return unnamed("InvalidCurrency", debug_quoted(e.value));
  }
  std::string operator()(const ValidationError& e) const {
    return unnamed("ValidationError", debug_quoted(e.value));
  }
  std::string operator()(const Internal& e) const { return unnamed("Internal", debug_quoted(e.value)); }
  std::string operator()(const Transport& e) const { return unnamed("Transport", debug_quoted(e.value)); }
  std::string operator()(const RingBufferFull& e) const {
    return render("RingBufferFull", {{"retry_after_ms", decimal(e.retry_after_ms)}}, alternate);
  }
  std::string operator()(const Ledger& e) const { return unnamed("Ledger", debug_quoted(e.value)); }
  std::string operator()(const LedgerTransient& e) const {
    return unnamed("LedgerTransient", debug_quoted(e.value));
  }
  std::string operator()(const NotFound& e) const {
    return render("NotFound", {{"resource", debug_quoted(e.resource)}, {"id", debug_quoted(e.id)}}, alternate);
  }
  std::string operator()(const Duplicate& e) const {
    return render("Duplicate", {{"resource", debug_quoted(e.resource)}, {"id", debug_quoted(e.id)}}, alternate);
  }

 private:
  std::string unnamed(std::string_view name, std::string value) const {
    return render(name, {{"", std::move(value)}}, alternate);
  }
};

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const auto [code, length] = decode_utf8(text);
    // Only the single bad byte is escaped and decoding resumes at the next byte, so valid
    // characters after it keep their literal form.
    if (length == 0) {
      out += "\\x";
      const auto byte = static_cast<unsigned char>(text.front());
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0xF]);
      text.remove_prefix(1);
      continue;
    }
    switch (code) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_printable(code)) {
          // The sequence's original bytes are copied, so printable characters pass through
          // unchanged.
          out.append(text.substr(0, length));
        } else {
          out += "\\u{";
          append_hex(out, code);
          out += "}";
        }
    }
    text.remove_prefix(length);
  }
  out.push_back('"');
  return out;
}

std::string debug_text(const TormidError& error, bool alternate) {
  return std::visit(Describe{alternate}, error);
}

// The location is not used; the message is the compact form of the error's text.
void throw_exception_from_error(const TormidError& error, const boost::source_location&) {
  throw std::runtime_error(debug_text(error));
}

}  // namespace tormid::common
