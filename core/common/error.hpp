#pragma once
// TormidError: the error type of the tormid libraries, with its debug text form.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/assert/source_location.hpp>

namespace tormid::common {

// The variants, one small record each. A variant with one unnamed field keeps it in `value`.
struct InvalidId {
  std::string value;
  friend bool operator==(const InvalidId&, const InvalidId&) = default;
};
struct CurrencyMismatch {
  std::string expected;
  std::string actual;
  friend bool operator==(const CurrencyMismatch&, const CurrencyMismatch&) = default;
};
struct InsufficientFunds {
  std::string available;
  std::string required;
  friend bool operator==(const InsufficientFunds&, const InsufficientFunds&) = default;
};
struct AmountOverflow {
  friend bool operator==(const AmountOverflow&, const AmountOverflow&) = default;
};
struct InvalidAmountScale {
  std::uint32_t value = 0;
  friend bool operator==(const InvalidAmountScale&, const InvalidAmountScale&) = default;
};
struct NegativeAmount {
  friend bool operator==(const NegativeAmount&, const NegativeAmount&) = default;
};
struct InvalidCurrency {
  std::string value;
  friend bool operator==(const InvalidCurrency&, const InvalidCurrency&) = default;
};
struct ValidationError {
  std::string value;
  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};
struct Internal {
  std::string value;
  friend bool operator==(const Internal&, const Internal&) = default;
};
struct Transport {
  std::string value;
  friend bool operator==(const Transport&, const Transport&) = default;
};
struct RingBufferFull {
  std::uint64_t retry_after_ms = 0;
  friend bool operator==(const RingBufferFull&, const RingBufferFull&) = default;
};
struct Ledger {
  std::string value;
  friend bool operator==(const Ledger&, const Ledger&) = default;
};
struct LedgerTransient {
  std::string value;
  friend bool operator==(const LedgerTransient&, const LedgerTransient&) = default;
};
struct NotFound {
  std::string resource;
  std::string id;
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
struct Duplicate {
  std::string resource;
  std::string id;
  friend bool operator==(const Duplicate&, const Duplicate&) = default;
};

/// The error of the tormid libraries: exactly one of the 15 variants above, in this order.
/// A variant converts implicitly: `return ValidationError{"capacity must be a power of two"};`
/// works in a function that returns `boost::system::result<T, TormidError>`.
using TormidError =
    std::variant<InvalidId, CurrencyMismatch, InsufficientFunds, AmountOverflow, InvalidAmountScale,
                 NegativeAmount, InvalidCurrency, ValidationError, Internal, Transport, RingBufferFull,
                 Ledger, LedgerTransient, NotFound, Duplicate>;

/// The debug text of `error`.
///
/// - a variant without fields is its name alone: "AmountOverflow";
/// - one unnamed field: the name and the value in parentheses: "InvalidAmountScale(7)",
///   "InvalidId(\"a1\")";
/// - named fields: "RingBufferFull { retry_after_ms: 250 }", "NotFound { resource: \"rule\", id: \"7\" }".
///
/// Texts are written in double quotes with a backslash before `"` and `\`, the escapes \t \r \n \0, and
/// `\u{hex}` (lower-case code point, no leading zeros) for every other character that is a control,
/// format, private-use, unassigned, line or paragraph separator, or a space other than U+0020. A byte
/// that is not part of valid UTF-8 is written as `\x` and two lower-case hex digits, so nothing is lost.
/// Integers are written in decimal.
///
/// With `alternate`, each field stands on its own line, indented by four spaces and followed by a comma,
/// and the closing parenthesis or brace stands on a line of its own:
///
///     NotFound {
///         resource: "rule",
///         id: "7",
///     }
///
/// Thread-safe; allocates the returned text.
[[nodiscard]] std::string debug_text(const TormidError& error, bool alternate = false);

/// Writes `text` in double quotes with the escapes described at `debug_text`.
/// Example: debug_quoted("a\"b\n") == "\"a\\\"b\\n\"".
[[nodiscard]] std::string debug_quoted(std::string_view text);

/// Lets `boost::system::result<T, TormidError>::value()` report an error: throws std::runtime_error
/// whose message is the error's debug text. Code on the request path checks the result instead.
[[noreturn]] void throw_exception_from_error(const TormidError& error,
                                             const boost::source_location& location);

}  // namespace tormid::common
