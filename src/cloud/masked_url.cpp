#include "src/cloud/masked_url.hpp"

#include <algorithm>
#include <cstddef>

namespace velkor::cloud {
namespace {

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_scheme_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }
bool is_slash(char c) { return c == '/' || c == '\\'; }

// Where the authority begins: after "scheme:" and one or more slashes, else at the start.
std::size_t authority_start(std::string_view url) {
  if (url.empty() || !is_alpha(url.front())) return 0;
  std::size_t pos = 1;
  while (pos < url.size() && is_scheme_char(url[pos])) ++pos;
  if (pos >= url.size() || url[pos] != ':') return 0;
  ++pos;
  if (pos >= url.size() || !is_slash(url[pos])) return 0;  // "user:pw@host" has no scheme
  while (pos < url.size() && is_slash(url[pos])) ++pos;
  return pos;
}

}  // namespace

std::string masked_url(std::string_view url) {
  const std::size_t start = authority_start(url);
  const std::size_t end = std::min(url.find_first_of("/\\?#", start), url.size());
  const std::string_view authority = url.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string shown(url.substr(0, start + colon + 1));
  shown += "***";
  shown += url.substr(start + at);
  return shown;
}

std::string mask_url_in(std::string text, std::string_view url) {
  const std::string shown = masked_url(url);
  if (shown == url) return text;
  for (std::size_t pos = text.find(url); pos != std::string::npos; pos = text.find(url, pos + shown.size())) {
    text.replace(pos, url.size(), shown);
  }
  return text;
}

}  // namespace velkor::cloud
