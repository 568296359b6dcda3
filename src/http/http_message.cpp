/*
 * Implements the target, header and content-type helpers declared with the message types, plus the
 * plain-text rejection builder. origin_form keeps a target starting with "/" as it is and reduces
 * an absolute-form target to its path and query, using scheme_prefix_length to find where the
 * authority begins. The HttpRequest accessors and find_header return views into the request's or
 * list's own strings, so those views stay valid only while the strings are unchanged.
 */
#include "src/text/ascii_case.hpp"
#include "src/http/http_message.hpp"

#include <algorithm>

namespace velkor::http {
namespace {

// The length of "http://" or "https://" (ASCII case-insensitive) at the start of `target`, or 0.
std::size_t scheme_prefix_length(std::string_view target) {
  for (const std::string_view scheme : {std::string_view{"http://"}, std::string_view{"https://"}}) {
    // The size check comes first so that substr never compares a shorter target against a scheme,
    // e.g. "http:" yields 0.
    if (target.size() >= scheme.size() && text::iequals_ascii(target.substr(0, scheme.size()), scheme)) return scheme.size();
  }
  return 0;
}

}  // namespace

std::optional<std::string> origin_form(std::string_view target) {
  // A fragment is the client's own business and never part of a request target.
  if (target.find('#') != std::string_view::npos) return std::nullopt;
  if (target.starts_with('/')) return std::string{target};
  const std::size_t prefix = scheme_prefix_length(target);
  if (prefix == 0) return std::nullopt;
  const std::string_view rest = target.substr(prefix);
  const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
  if (authority_end == 0) return std::nullopt;
  const std::string_view path_and_query = rest.substr(authority_end);
  if (path_and_query.starts_with('/')) return std::string{path_and_query};
  return "/" + std::string{path_and_query};
}

std::string_view HttpRequest::path() const {
  const std::string_view target_view{target};
  const std::string_view path = target_view.substr(0, target_view.find('?'));
  return path.empty() ? std::string_view{"/"} : path;
}

std::optional<std::string_view> HttpRequest::query() const {
  const auto mark = target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  return std::string_view{target}.substr(mark + 1);
}

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (text::iequals_ascii(key, name)) return std::string_view{value};
  }
  return std::nullopt;
}

bool is_json_content_type(std::string_view content_type) {
  // substr with npos keeps the whole value when there is no ';'; the parameters are cut off before
  // trimming.
  const std::string_view media = trim_ows(content_type.substr(0, content_type.find(';')));
  const auto slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = media.substr(0, slash);
  const std::string_view subtype = media.substr(slash + 1);
  if (!text::iequals_ascii(type, "application")) return false;
  if (text::iequals_ascii(subtype, "json")) return true;
  constexpr std::string_view kSuffix = "+json";
  // The strict comparison demands at least one byte before "+json", so "application/+json" is
  // false while "application/a+json" is true.
  return subtype.size() > kSuffix.size() && text::iequals_ascii(subtype.substr(subtype.size() - kSuffix.size()), kSuffix);
}

HttpResponse reject(unsigned status, std::string_view text) {
  return HttpResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string{text}};
}

}  // namespace velkor::http
