#include "src/security/redact.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <climits>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "src/security/needle_search.hpp"
#include "src/security/placed_markers.hpp"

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
  std::uint32_t marker_class;
};

// Applies findings, in order, to `base` in one go: every match text is sought once, all of them
// together, in `base`, and each finding takes the occurrences that earlier findings left whole.
// Stops before a finding whose match text could reach across the edge of a marker it placed
// (only a match text with '[' or ']' can); the caller applies that one on the text so far and
// starts a new pass behind it.
class RedactionPass {
 public:
  RedactionPass(std::string_view base, MarkerCache& markers) : base_(base), markers_(markers) {}

  // The number of findings applied: findings.size(), or the index of the finding it stopped at.
  std::size_t apply(std::span<const Finding> findings) {
    DistinctTexts distinct(findings.size());
    std::vector<std::uint32_t> id_of(findings.size(), kNoNeedle);
    for (std::size_t i = 0; i < findings.size(); ++i) {
      const std::string_view needle = findings[i].match_text;
      if (!needle.empty()) id_of[i] = distinct.id(needle);
    }
    const std::vector<std::string_view>& needles = distinct.texts();
    const auto occurrences = detail::NeedleOccurrences::find(base_, needles);
    replaced_.reserve(replaced_.size() + needles.size());  // most match texts are replaced once at least
    std::vector<bool> done(needles.size(), false);
    Coverage covered(base_.size());

    for (std::size_t i = 0; i < findings.size(); ++i) {
      if (id_of[i] == kNoNeedle) continue;
      const Finding& finding = findings[i];
      const std::string_view needle = finding.match_text;
      if (placed_.reaches_edge(needle)) return i;
      const auto marker = [&]() -> const std::string& { return markers_.marker(finding.rule_name); };
      // Inside the markers already placed (this finding's own are placed after).
      placed_.rewrite(needle, marker);
      // Outside them. A match text already applied has no whole occurrence left outside the markers:
      // replacing takes every occurrence, and later replacements only shrink what is outside.
      if (done[id_of[i]]) continue;
      done[id_of[i]] = true;
      std::size_t free_from = 0;
      std::uint32_t marker_class = kNoNeedle;
      for (const std::size_t start : occurrences.starts(id_of[i])) {
        if (start < free_from || covered.any(start, needle.size())) continue;
        if (marker_class == kNoNeedle) marker_class = placed_.class_of(marker());
        covered.mark(start, needle.size());
        replaced_.push_back(Replaced{start, needle.size(), marker_class});
        free_from = start + needle.size();
      }
    }
    return findings.size();
  }

  // The text with every replacement made so far.
  [[nodiscard]] std::string text() {
    std::sort(replaced_.begin(), replaced_.end(),
              [](const Replaced& a, const Replaced& b) { return a.start < b.start; });
    std::size_t size = base_.size();
    for (const Replaced& r : replaced_) size += placed_.text(r.marker_class).size() - r.length;
    std::string out;
    out.reserve(size);
    std::size_t from = 0;
    for (const Replaced& r : replaced_) {
      out.append(base_, from, r.start - from);
      out.append(placed_.text(r.marker_class));
      from = r.start + r.length;
    }
    out.append(base_, from);
    return out;
  }

 private:
  static constexpr std::uint32_t kNoNeedle = std::numeric_limits<std::uint32_t>::max();

  std::string_view base_;
  MarkerCache& markers_;
  detail::PlacedMarkers placed_;
  std::vector<Replaced> replaced_;
};

}  // namespace

std::string redact_secrets(std::string_view content, std::span<const Finding> findings) {
  MarkerCache markers;
  std::string current;
  std::string_view base = content;
  while (true) {
    RedactionPass pass(base, markers);
    const std::size_t applied = pass.apply(findings);
    std::string text = pass.text();
    if (applied == findings.size()) return text;
    // A match text that may reach across a marker's edge: apply it as written, on the whole text.
    const Finding& finding = findings[applied];
    current = detail::replace_all(text, finding.match_text, markers.marker(finding.rule_name));
    base = current;
    findings = findings.subspan(applied + 1);
  }
}

}  // namespace velkor::security
