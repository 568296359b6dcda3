#pragma once
// The url and html decoders of decode_once. Each makes one left-to-right pass over its input and
// never lengthens it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::detection::canon::detail {

/// `text` with every '%' followed by two hexadecimal digits replaced by that byte; nothing when no
/// escape was decoded or the bytes are not valid UTF-8. '+' stays '+'.
[[nodiscard]] std::optional<std::string> url_decode(std::string_view text);

/// `text` with its html entities decoded: the ten names lt gt amp sol quot apos dash colon lowbar
/// hyphen (exact case) and "#"/"#x"/"#X" numbers of scalar value, the body at most 10 bytes between
/// '&' and ';'. Nothing when no entity was decoded. "&amp;lt;" gives "&lt;" (one pass).
[[nodiscard]] std::optional<std::string> html_decode(std::string_view text);

}  // namespace velkor::detection::canon::detail
