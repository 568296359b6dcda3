#pragma once
// The five decoders of decode_once besides the escape decoder. Each makes one left-to-right pass over
// its input and never lengthens it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::detection::canon::detail {

/// The results of the three run decoders of one pass, each in left-to-right order of its runs.
struct RunResults {
  std::vector<std::string> base64;
  std::vector<std::string> hex;
  std::vector<std::string> base32;
};

/// For each of the base64, hex and base32 alphabets: decodes, from left to right, each maximal run
/// of that alphabet's bytes in `text` that is at least `min_len` bytes long (and, for hex, of even
/// length), and keeps the text of each run whose bytes are valid UTF-8 and mostly printable, until
/// `max_results` are kept for that alphabet. The hex and base32 alphabets lie inside the base64 one,
/// so their runs are sought only inside base64 runs of at least `min_len` bytes.
[[nodiscard]] RunResults decode_runs(std::string_view text, std::size_t min_len,
                                     std::size_t max_results);

/// `text` with every '%' followed by two hexadecimal digits replaced by that byte; nothing when no
/// escape was decoded or the bytes are not valid UTF-8. '+' stays '+'.
[[nodiscard]] std::optional<std::string> url_decode(std::string_view text);

/// `text` with its html entities decoded: the ten names lt gt amp sol quot apos dash colon lowbar
/// hyphen (exact case) and "#"/"#x"/"#X" numbers of scalar value, the body at most 10 bytes between
/// '&' and ';'. Nothing when no entity was decoded. "&amp;lt;" gives "&lt;" (one pass).
[[nodiscard]] std::optional<std::string> html_decode(std::string_view text);

}  // namespace velkor::detection::canon::detail
