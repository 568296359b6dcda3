#include "src/security/placed_markers.hpp"

#include <algorithm>

namespace velkor::security::detail {

std::string replace_all(std::string_view text, std::string_view needle, std::string_view marker) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, from)) {
    out.append(text, from, pos - from);
    out.append(marker);
    from = pos + needle.size();
  }
  out.append(text, from);
  return out;
}

std::uint32_t PlacedMarkers::class_of(std::string_view marker) {
  if (const auto it = by_text_.find(marker); it != by_text_.end()) {
    return it->second;
  }
  const auto id = static_cast<std::uint32_t>(parent_.size());
  parent_.push_back(id);
  texts_.emplace_back(marker);
  roots_.push_back(id);
  by_text_.emplace(std::string(marker), id);
  note_bytes(marker);
  return id;
}

bool PlacedMarkers::reaches_edge(std::string_view needle) const {
  if (roots_.empty() || std::none_of(needle.begin(), needle.end(), [](char c) { return c == '[' || c == ']'; })) {
    return false;
  }
  for (const std::uint32_t r : roots_) {
    const std::string_view text = texts_[r];
    if (needle.find(text) != std::string_view::npos) {
      return true;
    }
    const std::size_t longest = std::min(needle.size() - 1, text.size());
    for (std::size_t k = 1; k <= longest; ++k) {
      if (needle.substr(0, k) == text.substr(text.size() - k) ||
          needle.substr(needle.size() - k) == text.substr(0, k)) {
        return true;
      }
    }
  }
  return false;
}

const std::string& PlacedMarkers::text(std::uint32_t id) const { return texts_[root(id)]; }

std::uint32_t PlacedMarkers::root(std::uint32_t id) const {
  while (parent_[id] != id) {
    id = parent_[id];
  }
  return id;
}

bool PlacedMarkers::may_hold(std::string_view needle) const {
  if (roots_.empty()) {
    return false;
  }
  return std::all_of(needle.begin(), needle.end(),
                     [this](char c) { return bytes_[static_cast<unsigned char>(c)]; });
}

void PlacedMarkers::note_bytes(std::string_view text) {
  for (const char c : text) {
    bytes_[static_cast<unsigned char>(c)] = true;
  }
}

void PlacedMarkers::merge_equal() {
  by_text_.clear();
  std::vector<std::uint32_t> kept;
  kept.reserve(roots_.size());
  for (const std::uint32_t r : roots_) {
    const auto [it, inserted] = by_text_.emplace(texts_[r], r);
    if (inserted) {
      kept.push_back(r);
    } else {
      parent_[r] = it->second;
      texts_[r].clear();
    }
  }
  roots_ = std::move(kept);
}

}  // namespace velkor::security::detail
