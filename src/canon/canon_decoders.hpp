#pragma once
// The url and html decoders of decode_once, and the pass they share with the escape decoder. Each
// makes one left-to-right pass over its input and never lengthens it.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::canon::detail {

/// The pass the decoders share: copies `text`, handing each `marker` byte (at index i) to
/// `decode_at(text, i, out)`, which appends what an escape starting there stands for and returns
/// the bytes it took, or returns 0 having appended nothing, when the marker stays as written and
/// the text after it is read as ordinary input. Nothing when `text` holds no marker or no escape
/// decoded. Example: with '%' and a two-hex-digit decoder, "a%41%" gives "aA%".
template <class DecodeAt>
[[nodiscard]] std::optional<std::string> decode_marked(std::string_view text, char marker,
                                                       DecodeAt&& decode_at) {
  std::size_t i = text.find(marker);
  if (i == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, i));
  std::size_t decoded = 0;
  while (i < text.size()) {
    if (text[i] != marker) {
      const std::size_t next = std::min(text.find(marker, i), text.size());
      out.append(text.substr(i, next - i));
      i = next;
    } else if (const std::size_t taken = decode_at(text, i, out); taken != 0) {
      ++decoded;
      i += taken;
    } else {
      out.push_back(marker);
      ++i;
    }
  }
  if (decoded == 0) return std::nullopt;
  return out;
}

/// `text` with every '%' followed by two hexadecimal digits replaced by that byte; nothing when no
/// escape was decoded or the bytes are not valid UTF-8. '+' stays '+'.
[[nodiscard]] std::optional<std::string> url_decode(std::string_view text);

/// `text` with its html entities decoded: the ten names lt gt amp sol quot apos dash colon lowbar
/// hyphen (exact case) and "#"/"#x"/"#X" numbers of scalar value, the body at most 10 bytes between
/// '&' and ';'. Nothing when no entity was decoded. "&amp;lt;" gives "&lt;" (one pass).
[[nodiscard]] std::optional<std::string> html_decode(std::string_view text);

}  // namespace velkor::canon::detail
