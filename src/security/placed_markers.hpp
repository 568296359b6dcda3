#pragma once
// PlacedMarkers: the texts of the redaction markers placed so far, grouped by their current text.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velkor::security::detail {

/// `text` with every non-overlapping occurrence of `needle` (non-empty), left to right, replaced by
/// `marker`. Example: ("aaa", "aa", "[X]") gives "[X]a".
[[nodiscard]] std::string replace_all(std::string_view text, std::string_view needle,
                                      std::string_view marker);

/// The markers that one redaction has put into its text, as classes: every marker placed is a copy
/// of its class's text. A later finding rewrites occurrences of its match text inside markers too,
/// and it does so alike in every copy of one text, so it is applied once per class; classes whose
/// texts become equal merge, since from then on they change alike.
///
/// This is exact only for match texts that never reach across a marker's first or last byte: an
/// occurrence of such a text either lies inside one marker or outside all of them. `reaches_edge`
/// tells the caller when that does not hold. One thread at a time.
class PlacedMarkers {
 public:
  /// The class of a marker placed now with text `marker`.
  [[nodiscard]] std::uint32_t class_of(std::string_view marker);

  /// Rewrites every class text that holds `needle`: `replace_all(text, needle, marker())`, where
  /// `marker` is called at most once, and only when some class holds the needle.
  template <class MarkerText>
  void rewrite(std::string_view needle, MarkerText&& marker) {
    if (!may_hold(needle)) {
      return;
    }
    bool changed = false;
    const std::string* replacement = nullptr;
    for (const std::uint32_t root : roots_) {
      if (texts_[root].find(needle) == std::string::npos) {
        continue;
      }
      if (replacement == nullptr) {
        replacement = &marker();
      }
      texts_[root] = replace_all(texts_[root], needle, *replacement);
      changed = true;
    }
    if (changed) {
      note_bytes(*replacement);
      merge_equal();
    }
  }

  /// True when some occurrence of `needle` in a text holding these markers could contain a marker's
  /// first or last byte: the needle contains a class text, or a proper prefix of it ends a class
  /// text, or a proper suffix of it starts one. Never true for a needle without '[' and ']', since
  /// every marker begins with '[' and ends with ']'.
  [[nodiscard]] bool reaches_edge(std::string_view needle) const;

  /// The current text of the markers of class `id`.
  [[nodiscard]] const std::string& text(std::uint32_t id) const;

 private:
  [[nodiscard]] std::uint32_t root(std::uint32_t id) const;
  // False when `needle` cannot occur in any class text (it has a byte none of them has).
  [[nodiscard]] bool may_hold(std::string_view needle) const;
  void note_bytes(std::string_view text);
  void merge_equal();

  std::vector<std::uint32_t> parent_;  // union-find; a root is its own parent
  std::vector<std::string> texts_;     // the text of each root
  std::vector<std::uint32_t> roots_;   // the classes that are roots, in creation order
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  // Root of each current text; looked up by view, without a copy.
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> by_text_;
  std::array<bool, 256> bytes_{};  // every byte that a class text holds or has held
};

}  // namespace velkor::security::detail
