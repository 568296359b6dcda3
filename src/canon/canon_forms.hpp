#pragma once
// The canonical forms of one window of the hardened scan.

#include <string_view>
#include <vector>

#include "src/canon/canon.hpp"

namespace velkor::canon {

/// The forms of `window`, at most MAX_FORMS (24), each 1 to MAX_FORM_BYTES (65536) bytes and no two
/// with the same text, offered in this order: "original" (the window), "fold" (fold_text),
/// "despace" (strip_whitespace), "fold_despace" (both), then every result of decode_once(window,
/// 16) under its label, then, while fewer than 24 forms are held, every result of decode_once(d,
/// 16) for each first-level result d (those refused as duplicates too) under "<label of
/// d>+<label>". For a valid UTF-8 window every form is valid UTF-8.
[[nodiscard]] std::vector<CanonForm> window_forms(std::string_view window);

}  // namespace velkor::canon
