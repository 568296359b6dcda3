#pragma once
// A URL parsed by libcurl's URL API, and the URL text that error messages show.

#include "src/client/curl_library.hpp"

#include <curl/curl.h>

#include <boost/system/result.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::client::detail {

// Owns one CURLU handle. Move-only. Thread-safety: none; one object per thread.
class ParsedUrl {
 public:
  // Parses `url` (an absolute URL; no scheme is guessed) with libcurl's `flags` (CURLU_*). Error: libcurl's
  // text for why it is not a URL ("Malformed input to a URL function", ...), or "it contains a NUL byte".
  [[nodiscard]] static boost::system::result<ParsedUrl, std::string> create(std::string_view url, unsigned flags = 0);

  // Resolves `reference` (absolute, or relative to this URL) in place, as a browser follows a link;
  // spaces and bytes above 0x7F are percent-encoded. Error: libcurl's text; the URL is then unchanged.
  [[nodiscard]] boost::system::result<void, std::string> resolve(std::string_view reference);

  // Replaces a part; nullopt removes it. Values are stored unchanged (not encoded). False on failure.
  [[nodiscard]] bool set(CURLUPart part, const std::optional<std::string>& value);

  // A part as stored (`flags` as for curl_url_get, e.g. CURLU_DEFAULT_PORT), or nullopt when it is absent.
  [[nodiscard]] std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const;

 private:
  struct Deleter {
    void operator()(CURLU* u) const noexcept { curl_api()->url_cleanup(u); }
  };
  explicit ParsedUrl(std::unique_ptr<CURLU, Deleter> handle) : handle_(std::move(handle)) {}
  std::unique_ptr<CURLU, Deleter> handle_;
};

// `url` as error texts show it: unchanged, except that a password in it is replaced by "***".
// Example: "http://user:s3cret@h/x" -> "http://user:***@h/x".
[[nodiscard]] std::string shown_url(const std::string& url);

}  // namespace velkor::client::detail
