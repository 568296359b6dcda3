/*
 * Wraps libcurl's URL API in ParsedUrl: create parses text into a fresh CURLU handle, resolve
 * applies a reference to a duplicate so that a failure leaves the current URL alone, and set and
 * get write and read single parts. shown_url uses create, get and set to mask a password before a
 * URL appears in error text.
 */
#include "src/client/parsed_url.hpp"

#include <utility>

namespace velkor::client::detail {

boost::system::result<ParsedUrl, std::string> ParsedUrl::create(std::string_view url, unsigned flags) {
  // c_str() ends the string at the first NUL, so without this check libcurl would parse only a
  // prefix of the input.
  if (url.find('\0') != std::string_view::npos) return std::string("it contains a NUL byte");
  if (curl_api() == nullptr) return "the URL parser could not be loaded: " + curl_load_error();
  std::unique_ptr<CURLU, Deleter> handle(curl_api()->url());
  if (!handle) return std::string("out of memory");
  if (const CURLUcode rc = curl_api()->url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), flags);
      rc != CURLUE_OK) {
    return std::string(curl_api()->url_strerror(rc));
  }
  return ParsedUrl(std::move(handle));
}

boost::system::result<void, std::string> ParsedUrl::resolve(std::string_view reference) {
  if (reference.find('\0') != std::string_view::npos) return std::string("it contains a NUL byte");
  // The reference is applied to a duplicate, and handle_ is replaced only after url_set succeeds,
  // so an error leaves the URL as it was.
  std::unique_ptr<CURLU, Deleter> copy(curl_api()->url_dup(handle_.get()));
  if (!copy) return std::string("out of memory");
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  if (const CURLUcode rc = curl_api()->url_set(copy.get(), CURLUPART_URL, std::string(reference).c_str(), flags);
      rc != CURLUE_OK) {
    return std::string(curl_api()->url_strerror(rc));
  }
  handle_ = std::move(copy);
  return {};
}

bool ParsedUrl::set(CURLUPart part, const std::optional<std::string>& value) {
  // nullopt passes nullptr, which curl_url_set takes as removing the part; flags 0 stores the
  // value without encoding it.
  return curl_api()->url_set(handle_.get(), part, value ? value->c_str() : nullptr, 0) == CURLUE_OK;
}

std::optional<std::string> ParsedUrl::get(CURLUPart part, unsigned flags) const {
  char* text = nullptr;
  // Any non-OK code, including a missing part, becomes nullopt; the text is allocated by libcurl,
  // so it is copied and then released with libcurl's free.
  if (curl_api()->url_get(handle_.get(), part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_api()->free(text);
  return out;
}

std::string shown_url(const std::string& url) {
  // An authority can only hold a user name and password before an '@', so URLs without one are
  // returned without being parsed.
  if (url.find('@') == std::string::npos) return url;
  auto parsed = ParsedUrl::create(url, CURLU_NON_SUPPORT_SCHEME);
  // URLs that do not parse, or that have no password, are shown as given.
  if (!parsed || !parsed->get(CURLUPART_PASSWORD)) return url;
  // If the password cannot be replaced, the whole URL is withheld rather than shown with it.
  if (!parsed->set(CURLUPART_PASSWORD, "***")) return "(URL not shown: it holds a password)";
  return parsed->get(CURLUPART_URL).value_or("(URL not shown: it holds a password)");
}

}  // namespace velkor::client::detail
