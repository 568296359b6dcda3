#pragma once
// The base64, hex and base32 decoders of decode_once: decoding of long runs of their alphabets.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::canon::detail {

/// The results of the three run decoders of one pass, each in left-to-right order of its runs.
struct RunResults {
  std::vector<std::string> base64;
  std::vector<std::string> hex;
  std::vector<std::string> base32;
};

/// For each of the base64, hex and base32 alphabets: decodes, from left to right, each maximal run
/// of that alphabet's bytes in `text` that is at least `min_len` bytes long (and, for hex, of even
/// length), and keeps the text of each run whose bytes are valid UTF-8 and mostly printable, until
/// `max_results` are kept for that alphabet. Base64 takes both alphabets ('+' and '-' are 62, '/'
/// and
/// '_' are 63); base32 ignores letter case; bits left over at the end of a run are dropped.
/// One pass over `text`, classifying 64 bytes at a time.
[[nodiscard]] RunResults decode_runs(std::string_view text, std::size_t min_len,
                                     std::size_t max_results);

}  // namespace velkor::canon::detail
