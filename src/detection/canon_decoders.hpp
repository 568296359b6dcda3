#pragma once
// The five decoders of decode_once besides the escape decoder. Each makes one left-to-right pass over
// its input and never lengthens it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::detection::canon::detail {

/// The alphabets of the run decoders.
enum class RunAlphabet { Base64, Hex, Base32 };

/// Decodes, from left to right, each maximal run of `alphabet` bytes in `text` that is at least
/// `min_len` bytes long (and, for hex, of even length) and appends to `results` the text of each run
/// whose bytes are valid UTF-8 and mostly printable, until `max_results` are held.
void decode_runs(RunAlphabet alphabet, std::string_view text, std::size_t min_len,
                 std::size_t max_results, std::vector<std::string>& results);

/// `text` with every '%' followed by two hexadecimal digits replaced by that byte; nothing when no
/// escape was decoded or the bytes are not valid UTF-8. '+' stays '+'.
[[nodiscard]] std::optional<std::string> url_decode(std::string_view text);

/// `text` with its html entities decoded: the ten names lt gt amp sol quot apos dash colon lowbar
/// hyphen (exact case) and "#"/"#x"/"#X" numbers of scalar value, the body at most 10 bytes between
/// '&' and ';'. Nothing when no entity was decoded. "&amp;lt;" gives "&lt;" (one pass).
[[nodiscard]] std::optional<std::string> html_decode(std::string_view text);

}  // namespace velkor::detection::canon::detail
