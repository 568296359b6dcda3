#include "src/security/redact.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <functional>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "src/security/needle_search.hpp"

namespace velkor::security {

namespace {

// `text` upper-cased with the full Unicode mapping of the root locale. Ill-formed UTF-8 bytes
// become U+FFFD; on an ICU failure (which a valid rule name does not cause) the text is returned
// unchanged.
std::string to_upper_full(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::string(text);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> wide(text.size() + 1);
  std::int32_t wide_len = 0;
  u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_len, text.data(),
                       static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);

  // One UTF-16 unit upper-cases to at most three.
  std::vector<UChar> upper(static_cast<std::size_t>(wide_len) * 3 + 1);
  status = U_ZERO_ERROR;
  const std::int32_t upper_len = u_strToUpper(upper.data(), static_cast<std::int32_t>(upper.size()),
                                              wide.data(), wide_len, "", &status);
  if (U_FAILURE(status)) return std::string(text);

  std::string out(static_cast<std::size_t>(upper_len) * 3 + 1, '\0');
  std::int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &out_len, upper.data(),
                     upper_len, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace

std::string redaction_marker(std::string_view rule_name) {
  std::string marker = "[REDACTED_";
  for (const char c : to_upper_full(rule_name)) {
    if (c == ' ') {
      marker.push_back('_');
    } else if (c != ':' && c != '(' && c != ')') {
      marker.push_back(c);
    }
  }
  marker.push_back(']');
  return marker;
}

namespace {

// Bytes of the text being redacted that some earlier finding has already replaced.
class Coverage {
 public:
  explicit Coverage(std::size_t size) : words_(size / 64 + 1) {}

  [[nodiscard]] bool any(std::size_t start, std::size_t length) const noexcept {
    for (std::size_t i = start; i < start + length;) {
      const std::size_t word = i / 64;
      const std::size_t bit = i % 64;
      const std::size_t take = std::min<std::size_t>(64 - bit, start + length - i);
      const std::uint64_t mask = (take == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << take) - 1)) << bit;
      if ((words_[word] & mask) != 0) return true;
      i += take;
    }
    return false;
  }

  void mark(std::size_t start, std::size_t length) noexcept {
    for (std::size_t i = start; i < start + length; ++i) {
      words_[i / 64] |= std::uint64_t{1} << (i % 64);
    }
  }

 private:
  std::vector<std::uint64_t> words_;
};

// The markers of the call's rule names, each made once.
class MarkerCache {
 public:
  const std::string& marker(std::string_view rule_name) {
    auto it = markers_.find(rule_name);
    if (it == markers_.end()) {
      it = markers_.emplace(rule_name, redaction_marker(rule_name)).first;
    }
    return it->second;
  }

 private:
  std::unordered_map<std::string_view, std::string> markers_;
};

// The distinct texts among many, numbered in the order they first come: an open-addressing table of
// those numbers (one allocation, where a node-based map would make one per text).
class DistinctTexts {
 public:
  explicit DistinctTexts(std::size_t most)
      : slots_(std::bit_ceil(std::max<std::size_t>(16, most * 2)), kNone), mask_(slots_.size() - 1) {
    texts_.reserve(most);
  }

  // The number of `text` (which must outlive this object), given it when it is new.
  std::uint32_t id(std::string_view text) {
    std::size_t i = std::hash<std::string_view>{}(text) & mask_;
    while (slots_[i] != kNone) {
      if (texts_[slots_[i]] == text) return slots_[i];
      i = (i + 1) & mask_;
    }
    slots_[i] = static_cast<std::uint32_t>(texts_.size());
    texts_.push_back(text);
    return slots_[i];
  }

  // The distinct texts by number.
  [[nodiscard]] const std::vector<std::string_view>& texts() const noexcept { return texts_; }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> slots_;  // at most half full
  std::size_t mask_;
  std::vector<std::string_view> texts_;
};

struct Replaced {
  std::size_t start;
  std::size_t length;
  const std::string* marker;
};

}  // namespace

// Every match text is sought once, all of them together, in `content`. A marker placed is never
// matched again, so the text outside the markers is always a part of `content` and each finding, in
// list order, takes the occurrences of its match text that no earlier finding has replaced any byte
// of; these are then spliced in one go.
std::string redact_secrets(std::string_view content, std::span<const model::Finding> findings) {
  constexpr std::uint32_t kNoNeedle = std::numeric_limits<std::uint32_t>::max();
  DistinctTexts distinct(findings.size());
  std::vector<std::uint32_t> id_of(findings.size(), kNoNeedle);
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const std::string_view needle = findings[i].match_text;
    if (!needle.empty()) id_of[i] = distinct.id(needle);
  }
  const auto occurrences = detail::NeedleOccurrences::find(content, distinct.texts());

  MarkerCache markers;
  Coverage covered(content.size());
  std::vector<bool> done(distinct.texts().size(), false);
  std::vector<Replaced> replaced;
  replaced.reserve(distinct.texts().size());  // most match texts are replaced once at least
  for (std::size_t i = 0; i < findings.size(); ++i) {
    // A match text already applied has nothing left to replace: it took every whole occurrence
    // outside the markers, and later findings only shrink what is outside.
    if (id_of[i] == kNoNeedle || done[id_of[i]]) continue;
    done[id_of[i]] = true;
    const std::size_t length = findings[i].match_text.size();
    const std::string* marker = nullptr;
    std::size_t free_from = 0;  // occurrences of one match text do not overlap
    for (const std::size_t start : occurrences.starts(id_of[i])) {
      if (start < free_from || covered.any(start, length)) continue;
      if (marker == nullptr) marker = &markers.marker(findings[i].rule_name);
      covered.mark(start, length);
      replaced.push_back(Replaced{start, length, marker});
      free_from = start + length;
    }
  }

  std::sort(replaced.begin(), replaced.end(),
            [](const Replaced& a, const Replaced& b) { return a.start < b.start; });
  std::size_t size = content.size();
  for (const Replaced& r : replaced) size += r.marker->size() - r.length;
  std::string out;
  out.reserve(size);
  std::size_t from = 0;
  for (const Replaced& r : replaced) {
    out.append(content, from, r.start - from);
    out.append(*r.marker);
    from = r.start + r.length;
  }
  out.append(content, from);
  return out;
}

}  // namespace velkor::security
