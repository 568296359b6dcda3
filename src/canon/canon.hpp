#pragma once
// Canonical, de-obfuscated forms of a text: the bounded, duplicate-free form list, whitespace
// removal, one decoding pass over six encodings, and the plausibility test for decoded bytes.
//
// Every function here is pure: no state, no I/O, no failure result. All may be called from any
// number of threads at once.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::canon {

/// Most results each of the base64, hex and base32 decoders adds in one call of `decode_once`.
inline constexpr std::size_t MAX_RUN_DECODES = 4;

/// Least share of printable characters that `is_mostly_printable` accepts; the single-precision
/// number nearest to 0.85 (exactly 0.85000002384185791015625).
inline constexpr float PRINTABLE_RATIO = 0.85F;

/// One canonical form of a text.
struct CanonForm {
  std::string name;  ///< the name the caller gave it, e.g. "fold" or "url+base64"
  std::string text;  ///< the content of the form, valid UTF-8

  friend bool operator==(const CanonForm&, const CanonForm&) = default;
};

/// Appends {name, text} to `forms` exactly when text is 1 to `max_bytes` bytes long, `forms` holds
/// fewer than `max_forms` forms and no held form has a byte-equal `text` (names are not compared).
/// Otherwise `forms` stays as it was and the arguments are discarded.
void push_form(std::vector<CanonForm>& forms, std::size_t max_forms, std::size_t max_bytes,
               std::string name, std::string text);

/// `text` without the 25 characters of the Unicode White_Space property (U+0009..U+000D, U+0020,
/// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000); every other
/// character is kept in order (U+200B and U+FEFF among them). "a b\u00A0c" gives "abc".
[[nodiscard]] std::string strip_whitespace(std::string_view text);

/// True when at least 85 % of the characters of `text` (counted as scalar values, not bytes) are
/// not control characters of category Cc; tab, line feed and carriage return count as printable.
/// The share is computed in single precision: 17 of 20 pass, 849 of 1000 fail. False for the empty
/// text.
[[nodiscard]] bool is_mostly_printable(std::string_view text) noexcept;

/// One result of `decode_once`.
struct Decoded {
  /// "base64", "url", "hex", "base32", "html" or "escape"; points to static storage.
  std::string_view label;
  std::string text;  ///< the decoded text, never longer than the input

  friend bool operator==(const Decoded&, const Decoded&) = default;
};

/// Runs six decoders over `text` (each on `text` itself, never on another's output) and returns
/// their plausible results in this order:
///   - "base64": each run of [A-Za-z0-9+/_-] of at least `min_len` bytes, both alphabets mixed,
///     trailing bits dropped; kept when valid UTF-8 and mostly printable; at most 4;
///   - "url": the whole text with every %XX decoded, when it holds '%', at least one escape decoded
///     and the bytes are valid UTF-8; at most 1;
///   - "hex": each run of hexadecimal digits of at least `min_len` bytes and even length, kept as
///   for
///     base64; at most 4;
///   - "base32": each run of [A-Za-z2-7] of at least `min_len` bytes, kept as for base64; at most
///   4;
///   - "html": the whole text with named (lt gt amp sol quot apos dash colon lowbar hyphen) and
///     numeric entities decoded, when at least one was; at most 1;
///   - "escape": the whole text with \xHH, \uHHHH and \u{H..} decoded (see `escape_decode`); at
///   most 1.
/// A run is a maximal stretch of alphabet bytes; '=' and every non-ASCII byte end it. For valid
/// UTF-8 input every text returned is valid UTF-8. Example:
/// decode_once("QUtJQUlPU0ZPRE5ON0VYQU1QTEU=", 16) gives {{"base64", "AKIAIOSFODNN7EXAMPLE"}}.
[[nodiscard]] std::vector<Decoded> decode_once(std::string_view text, std::size_t min_len);

}  // namespace velkor::canon
