#pragma once
// Cutting a text into the overlapping windows of the canonical pass.

#include <string_view>
#include <vector>

namespace velkor::security {

/// The windows of `text`, views into it, in order. A text of at most WINDOW_BYTES (16384) bytes is
/// one window, the empty text included. A longer text is cut from its start: each window ends at
/// start + 16384 or at the end of the text, moved back to a character boundary; the next starts 512
/// bytes before that end, moved back to a character boundary (or at the end itself when that would
/// not be after the current start). Consecutive windows share 512 to 515 bytes; a window never
/// splits a UTF-8 character. Example: 16385 ASCII bytes give [0, 16384) and [15872, 16385).
[[nodiscard]] std::vector<std::string_view> cut_windows(std::string_view text);

}  // namespace velkor::security
