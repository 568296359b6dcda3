#pragma once
// The fold behind the canonical form "fold": look-alike letters to ASCII, invisible characters out.

#include <string>
#include <string_view>

namespace velkor::canon {

/// Normalises `text` to NFKC (which also maps the fullwidth forms U+FF01..U+FF5E to ASCII), then
/// drops the invisible characters U+00AD, U+061C, U+180E, U+200B..U+200F, U+202A..U+202E, U+2060,
/// U+2066..U+2069 and U+FEFF, and replaces each of 55 Greek, Cyrillic and Armenian look-alike
/// letters by its ASCII letter. No case folding: U+0410 gives "A", U+0430 gives "a". Example:
/// "v\u200Blk_\u0442est" gives "vlk_test". Pure ASCII text comes back unchanged. Thread-safe; the
/// normaliser's data is loaded once per process.
[[nodiscard]] std::string fold_text(std::string_view text);

}  // namespace velkor::canon
