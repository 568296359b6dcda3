#pragma once
// A URL as the log shows it: any password in it replaced.

#include <string>
#include <string_view>

namespace velkor::cloud {

/// `url` with the password of its user information replaced by "***"; unchanged when it holds none.
/// Works on the text alone, so a URL that no parser accepts is masked as well: the authority starts
/// after "scheme:" and its slashes (at the start of the text when there are none) and ends before the
/// first "/", "\", "?" or "#"; everything between the first ":" of the authority and its last "@" is
/// the password. Examples: "https://u:s3cret@cloud.test/x" gives "https://u:***@cloud.test/x";
/// "https://u@cloud.test" and "http://cloud.test:8080" are unchanged.
[[nodiscard]] std::string masked_url(std::string_view url);

/// `text` with every occurrence of `url` replaced by masked_url(url): for failure texts that may name
/// the URL as given (the HTTP client masks only URLs that it can parse).
/// Example: mask_url_in("request to http://u:p q@h/x failed", "http://u:p q@h") gives
/// "request to http://u:***@h/x failed".
[[nodiscard]] std::string mask_url_in(std::string text, std::string_view url);

}  // namespace velkor::cloud
