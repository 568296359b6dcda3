#include "src/security/joined_lines.hpp"

#include <algorithm>

#include "src/text/utf8.hpp"

namespace velkor::security::detail {

JoinedLines::JoinedLines(std::span<const std::string_view> lines) : lines_(lines) {
  starts_.reserve(lines.size());
  for (const std::string_view line : lines) {
    starts_.push_back(size_);
    size_ += line.size() + 1;
  }
  if (size_ != 0) --size_;  // no '\n' after the last line
}

void JoinedLines::copy(std::size_t from, std::size_t to, std::string& out) const {
  out.clear();
  if (from >= to) return;
  // The line that holds `from`: the last that starts at or before it.
  std::size_t line = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), from) - starts_.begin()) - 1;
  std::size_t at = from - starts_[line];  // offset in the line and its '\n'
  while (out.size() < to - from) {
    const std::string_view text = lines_[line];
    const std::size_t wanted = to - from - out.size();
    if (at < text.size()) {
      const std::size_t take = std::min(wanted, text.size() - at);
      out.append(text.substr(at, take));
      at += take;
    } else {
      out.push_back('\n');  // only lines before the last have one, and `to` is within the text
      ++line;
      at = 0;
    }
  }
}

std::size_t JoinedLines::floor_boundary(std::size_t pos, std::string& scratch) const {
  const std::size_t from = pos >= 3 ? pos - 3 : 0;  // it looks back three bytes at most
  copy(from, pos + 1, scratch);
  return from + text::utf8::floor_boundary(scratch, pos - from);
}

}  // namespace velkor::security::detail
