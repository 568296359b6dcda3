#include "src/regex/regex_dialect.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "src/regex/regex_class.hpp"
#include "src/regex/regex_pattern_text.hpp"
#include "src/regex/regex_perl_class.hpp"
#include "src/regex/regex_property.hpp"
#include "src/regex/regex_unicode_set.hpp"
#include "src/text/white_space.hpp"

namespace velkor::regex {
namespace {

// Spelled-out classes make a translation longer than its pattern; past this it is refused.
constexpr std::size_t kMaxTranslatedSize = std::size_t{1} << 20;

// The flags the layer follows; RE2 handles i m s U itself, the layer needs i for classes.
struct Flags {
  bool fold = false;
  bool verbose = false;
};

// What the last piece written was, for the repetition operator that may follow.
enum class Last { Open, Alternation, Atom, Repetition, FlagGroup, RemovedFlagGroup };

using VoidResult = boost::system::result<void, RegexError>;

class Translator {
 public:
  explicit Translator(std::string_view pattern) : p_(pattern) { out_.reserve(pattern.size() + 32); }

  boost::system::result<std::string, RegexError> run() {
    while (true) {
      const bool gap = flags_.verbose && skip_gap();
      if (pos_ >= p_.size()) {
        break;
      }
      VoidResult step = next(gap);
      if (!step) {
        return step.error();
      }
      if (out_.size() > kMaxTranslatedSize) {
        return RegexError{"pattern too large - translation over " + std::to_string(kMaxTranslatedSize) +
                          " bytes"};
      }
    }
    // RegexError is constructible from a string too, so say which alternative this is.
    return boost::system::result<std::string, RegexError>(boost::system::in_place_value, std::move(out_));
  }

 private:
  VoidResult next(bool gap) {
    const char c = p_[pos_];
    switch (c) {
      case '\\':
        return escape();
      case '[': {
        auto end = detail::translate_class(p_, pos_, flags_.fold, out_);
        if (!end) {
          return end.error();
        }
        pos_ = *end;
        last_ = Last::Atom;
        return {};
      }
      case '(':
        return group();
      case ')':
        if (!stack_.empty()) {
          flags_ = stack_.back();
          stack_.pop_back();
        }
        out_ += ')';
        ++pos_;
        last_ = Last::Atom;
        return {};
      case '|':
        out_ += '|';
        ++pos_;
        last_ = Last::Alternation;
        return {};
      case '*':
      case '+':
      case '?':
        return repetition(1, gap);
      case '{':
        if (const std::size_t length = counted_repetition(p_.substr(pos_)); length != 0) {
          return repetition(length, gap);
        }
        return literal_brace();
      default:
        break;
    }
    const auto ch = detail::decode_utf8(p_, pos_);
    const std::size_t end = ch ? ch->end : pos_ + 1;  // RE2 rejects the invalid byte
    out_.append(p_.substr(pos_, end - pos_));
    pos_ = end;
    last_ = Last::Atom;
    return {};
  }

  // Skips whitespace and '#' comments (to the line feed) of a verbose part; true if any.
  bool skip_gap() {
    const std::size_t start = pos_;
    pos_ = gap_end(p_, pos_);
    return pos_ != start;
  }

  // The index after the whitespace and comments that start at text[pos] (pos itself if none).
  static std::size_t gap_end(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
      if (text[pos] == '#') {
        const std::size_t lf = text.find('\n', pos);
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
        continue;
      }
      const auto ch = detail::decode_utf8(text, pos);
      if (!ch || !text::is_white_space(ch->code_point)) {
        break;
      }
      pos = ch->end;
    }
    return pos;
  }

  // The length of RE2's counted repetition "{n}", "{n,}" or "{n,m}" at the start of `text`, or 0
  // if there is none there (RE2 then reads '{' as a literal).
  static std::size_t counted_repetition(std::string_view text) {
    std::size_t i = 1;
    const auto digits = [&] {
      const std::size_t from = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
      }
      return i > from;
    };
    if (!digits()) {
      return 0;
    }
    if (i < text.size() && text[i] == ',') {
      ++i;
      digits();
    }
    return i < text.size() && text[i] == '}' ? i + 1 : 0;
  }

  VoidResult repetition(std::size_t length, bool gap) {
    const std::string_view op = p_.substr(pos_, length);
    if (last_ == Last::RemovedFlagGroup) {
      // RE2 rejects a repeated flag group; the x-only group is gone, so refuse it here.
      return RegexError{"missing argument to repetition operator: " + std::string(op)};
    }
    if (gap && (last_ == Last::Open || last_ == Last::Repetition)) {
      // "( ?i)" or "a+ ?": without the gap RE2 would read a flag group or a lazy repetition.
      return RegexError{"verbose mode: whitespace or a comment before repetition operator " + std::string(op)};
    }
    out_.append(op);
    pos_ += length;
    if (pos_ < p_.size() && p_[pos_] == '?') {
      out_ += '?';
      ++pos_;
    }
    last_ = Last::Repetition;
    return {};
  }

  // A '{' that does not start a counted repetition is a literal; it is written escaped so that what
  // follows cannot make one of it once a verbose gap is gone.
  VoidResult literal_brace() {
    if (flags_.verbose) {
      // Would it be one without its whitespace and comments?
      std::string packed = "{";
      std::size_t i = pos_ + 1;
      while ((i = gap_end(p_, i)) < p_.size() && ((p_[i] >= '0' && p_[i] <= '9') || p_[i] == ',')) {
        packed += p_[i++];
      }
      if (i < p_.size() && p_[i] == '}' && counted_repetition(packed + '}') != 0) {
        return RegexError{"verbose mode: whitespace or a comment inside a counted repetition: " +
                          std::string(p_.substr(pos_, i + 1 - pos_))};
      }
    }
    out_ += "\\{";
    ++pos_;
    last_ = Last::Atom;
    return {};
  }

  VoidResult escape() {
    if (pos_ + 1 >= p_.size()) {
      out_ += '\\';  // RE2 rejects the trailing backslash
      ++pos_;
      return {};
    }
    const char letter = p_[pos_ + 1];
    last_ = Last::Atom;
    if (letter == 'Q') {
      // \Q...\E is all literals, up to the first \E or the end of the pattern.
      const std::size_t e = p_.find("\\E", pos_ + 2);
      const std::size_t stop = e == std::string_view::npos ? p_.size() : e + 2;
      out_.append(p_.substr(pos_, stop - pos_));
      pos_ = stop;
      return {};
    }
    if (letter == 'C') {
      return RegexError{"invalid escape sequence: \\C (one byte, which can end a match inside a character)"};
    }
    if (detail::is_perl_class(letter)) {
      out_.append(detail::perl_class_atom(letter));
      pos_ += 2;
      return {};
    }
    if (letter == 'p' || letter == 'P') {
      auto property = detail::PropertyEscape::parse(p_, pos_);
      if (!property) {
        return property.error();
      }
      property->append_atom(out_);
      pos_ = property->end();
      return {};
    }
    if (letter == 'x' || (letter >= '0' && letter <= '9')) {
      // Written as "\x{..}" so that no digit after it can extend it once a verbose gap is gone;
      // a malformed one ("\x4", a back-reference "\1") is refused for the same reason.
      auto ch = detail::parse_literal_escape(p_, pos_);
      if (!ch) {
        return ch.error();
      }
      detail::append_code_point(out_, ch->code_point);
      pos_ = ch->end;
      return {};
    }
    // Any other escape is one character after the backslash; RE2 accepts it or rejects it.
    const auto ch = detail::decode_utf8(p_, pos_ + 1);
    const std::size_t end = ch ? ch->end : pos_ + 2;
    out_.append(p_.substr(pos_, end - pos_));
    pos_ = end;
    return {};
  }

  VoidResult group() {
    if (p_.substr(pos_, 2) != "(?") {
      stack_.push_back(flags_);
      out_ += '(';
      ++pos_;
      last_ = Last::Open;
      return {};
    }
    // A flag group "(?flags)" or "(?flags:": letters, at most one '-', not last.
    std::size_t i = pos_ + 2;
    bool negate = false;
    bool valid = true;
    int x_count = 0;
    Flags next = flags_;
    std::string header;  // the letters RE2 keeps: all but x
    for (; i < p_.size() && p_[i] != ')' && p_[i] != ':'; ++i) {
      const char f = p_[i];
      if (f == '-' && !negate) {
        negate = true;
        header += '-';
      } else if (f == 'i' || f == 'm' || f == 's' || f == 'U') {
        header += f;
        if (f == 'i') {
          next.fold = !negate;
        }
      } else if (f == 'x') {
        ++x_count;
        next.verbose = !negate;
      } else {
        valid = false;
        break;
      }
    }
    const bool named = pos_ + 2 < p_.size() && (p_[pos_ + 2] == 'P' || p_[pos_ + 2] == '<');
    if (named) {
      // A named group (or look-behind): its name runs to '>' and RE2 judges it; without a '>'
      // RE2 rejects the rest, so it all goes to RE2 unread.
      const std::size_t close = p_.find('>', pos_);
      const std::size_t end = close == std::string_view::npos ? p_.size() : close + 1;
      stack_.push_back(flags_);
      out_.append(p_.substr(pos_, end - pos_));
      pos_ = end;
      last_ = Last::Open;
      return {};
    }
    if (!valid || i == p_.size() || (negate && p_[i - 1] == '-')) {
      // Look-ahead, comments, unknown or misplaced flags: nothing RE2 accepts either. Refused
      // here, since in verbose mode its pieces could come together as a valid flag group.
      const std::size_t stop = std::min(p_.size(), i + 1);
      return RegexError{"invalid perl operator: " + std::string(p_.substr(pos_, stop - pos_))};
    }
    if (x_count > 1) {
      return RegexError{"invalid flag group: x named twice in " + std::string(p_.substr(pos_, i + 1 - pos_))};
    }
    if (!header.empty() && header.back() == '-') {
      header.pop_back();  // "(?i-x)" keeps "(?i)"
    }
    const bool scoped = p_[i] == ':';
    pos_ = i + 1;
    if (scoped) {
      stack_.push_back(flags_);
      flags_ = next;
      out_ += "(?" + header + ":";
      last_ = Last::Open;
      return {};
    }
    flags_ = next;  // up to the end of the enclosing group
    if (header.empty()) {
      last_ = Last::RemovedFlagGroup;  // "(?x)", "(?-x)": nothing left for RE2
      return {};
    }
    out_ += "(?" + header + ")";
    last_ = Last::FlagGroup;
    return {};
  }

  std::string_view p_;
  std::size_t pos_ = 0;
  std::string out_;
  Flags flags_;
  std::vector<Flags> stack_;  // the flags outside each open group
  Last last_ = Last::Open;
};

}  // namespace

boost::system::result<std::string, RegexError> translate_pattern(std::string_view pattern) {
  return Translator(pattern).run();
}

}  // namespace velkor::regex
