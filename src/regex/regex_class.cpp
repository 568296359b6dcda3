/*
 * Translates one bracket class of the dialect into RE2 syntax in two stages. First, Parser reads
 * the class into a ClassExpr tree of items and set operations, where a nested class is itself an
 * item. Then translate_class either spells the items directly in RE2 syntax, or evaluates the tree
 * into an ICU UnicodeSet through expr_set, union_set and item_set and passes that set to
 * append_class. Parser keeps a single cursor, pos_, across its recursive calls, so a nested parse
 * leaves it just after the inner ']' and the outer loop continues from there. Case folding is
 * applied only while sets are evaluated, never while parsing.
 */
#include "src/regex/regex_class.hpp"

#include <unicode/uniset.h>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "src/regex/regex_pattern_text.hpp"
#include "src/regex/regex_perl_class.hpp"
#include "src/regex/regex_property.hpp"
#include "src/regex/regex_unicode_set.hpp"

namespace velkor::regex::detail {
namespace {

// The outer class has depth 0, so up to 32 classes may nest inside it before parse refuses.
constexpr int kMaxDepth = 32;

// An ASCII class "[:name:]" and its ranges.
struct AsciiClass {
  std::string_view name;
  // Only the first `count` slots are read; the remaining slots stay {0, 0}.
  std::array<std::pair<char32_t, char32_t>, 4> ranges;
  int count;
};

// The lookup compares every entry by name, so the order of this table does not matter.
constexpr std::array<AsciiClass, 14> kAsciiClasses{{
    {"alnum", {{{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}}, 3},
    {"alpha", {{{'A', 'Z'}, {'a', 'z'}}}, 2},
    {"ascii", {{{0x00, 0x7F}}}, 1},
    {"blank", {{{'\t', '\t'}, {' ', ' '}}}, 2},
    {"cntrl", {{{0x00, 0x1F}, {0x7F, 0x7F}}}, 2},
    {"digit", {{{'0', '9'}}}, 1},
    {"graph", {{{'!', '~'}}}, 1},
    {"lower", {{{'a', 'z'}}}, 1},
    {"print", {{{' ', '~'}}}, 1},
    {"punct", {{{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}}, 4},
    {"space", {{{'\t', '\r'}, {' ', ' '}}}, 2},
    {"upper", {{{'A', 'Z'}}}, 1},
    {"word", {{{'0', '9'}, {'A', 'Z'}, {'a', 'z'}, {'_', '_'}}}, 4},
    {"xdigit", {{{'0', '9'}, {'A', 'F'}, {'a', 'f'}}}, 3},
}};

enum class SetOp { Intersection, Difference, SymmetricDifference };

struct ClassExpr;

// One class member. The kind decides which fields matter: a single character is a Range with lo ==
// hi.
struct ClassItem {
  enum class Kind { Range, Perl, Property, Ascii, Nested };
  Kind kind = Kind::Range;
  char32_t lo = 0;
  char32_t hi = 0;
  char letter = 0;                          // Perl
  std::optional<PropertyEscape> property;   // Property
  const AsciiClass* ascii = nullptr;        // Ascii
  bool negated = false;                     // Ascii
  std::unique_ptr<ClassExpr> nested;        // Nested
};

// An operator together with the members that follow it, up to the next operator or the closing
// ']'.
struct Operation {
  SetOp op;
  std::vector<ClassItem> items;
};

// One bracket class: the union of `items`, then each operation applied in order, then the negation.
struct ClassExpr {
  bool negated = false;
  std::vector<ClassItem> items;
  std::vector<Operation> operations;
};

using ItemResult = boost::system::result<ClassItem, RegexError>;
using ExprResult = boost::system::result<std::unique_ptr<ClassExpr>, RegexError>;

class Parser {
 public:
  explicit Parser(std::string_view pattern) : p_(pattern) {}

  // Parses the class at p_[start] == '['; afterwards end() is the index after it.
  ExprResult parse(std::size_t start, int depth) {
    if (depth > kMaxDepth) {
      return RegexError{"classes nested too deeply: more than " + std::to_string(kMaxDepth)};
    }
    auto expr = std::make_unique<ClassExpr>();
    // Skips the '[' at `start`. A nested call moves this shared cursor too, so parse must not be
    // re-entered for the same class.
    pos_ = start + 1;
    if (pos_ < p_.size() && p_[pos_] == '^') {
      expr->negated = true;
      ++pos_;
    }
    // Members are appended to whichever list this points at. After each operator it is re-pointed
    // at the newest operation, so "[a-z&&[^aeiou]]" puts a-z in items and [^aeiou] in the
    // operation.
    std::vector<ClassItem>* operand = &expr->items;
    char last_op = '\0';
    bool first = true;
    while (true) {
      if (pos_ >= p_.size()) {
        return RegexError{"missing closing ]: " + std::string(p_.substr(start))};
      }
      const char c = p_[pos_];
      // `first` makes a ']' right after '[' or '[^' a literal member, so "[]a]" is ']' or 'a'.
      if (c == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      // Only a doubled '&', '-' or '~' is an operator; a single one is read as a literal character
      // by primitive.
      if ((c == '&' || c == '-' || c == '~') && pos_ + 1 < p_.size() && p_[pos_ + 1] == c) {
        // An operator with nothing before it fails, as in "[&&a]" or the second operator of
        // "[a&&&&b]".
        if (operand->empty()) {
          return missing_operand(c);
        }
        const SetOp op = c == '&' ? SetOp::Intersection : c == '-' ? SetOp::Difference : SetOp::SymmetricDifference;
        expr->operations.push_back(Operation{op, {}});
        last_op = c;
        operand = &expr->operations.back().items;
        pos_ += 2;
        continue;
      }
      if (c == '[') {
        auto item = bracket_member(depth);
        if (!item) {
          return item.error();
        }
        operand->push_back(std::move(*item));
        continue;
      }
      auto item = primitive();
      if (!item) {
        return item.error();
      }
      // A range: a character, '-', a character; a '-' before ']' or another '-' is not one.
      if (item->kind == ClassItem::Kind::Range && pos_ + 1 < p_.size() && p_[pos_] == '-' &&
          p_[pos_ + 1] != ']' && p_[pos_ + 1] != '-') {
        const std::size_t range_start = pos_ - 1;
        ++pos_;
        // A '[' after '-' is refused before primitive runs, because primitive would read it as a
        // literal character.
        auto hi = p_[pos_] == '[' ? ItemResult(RegexError{"invalid class range end: ["}) : primitive();
        if (!hi) {
          return hi.error();
        }
        // The upper end must be a single character no lower than the start. "[a-\d]" and "[z-a]"
        // both fail here.
        if (hi->kind != ClassItem::Kind::Range || hi->lo < item->lo) {
          return RegexError{"invalid character class range: " +
                            std::string(p_.substr(range_start, pos_ - range_start))};
        }
        item->hi = hi->lo;
      }
      operand->push_back(std::move(*item));
    }
    // After the loop, an operand is empty only when ']' directly follows an operator, as in
    // "[a&&]".
    if (operand->empty()) {
      return missing_operand(last_op);  // only an operation leaves an operand empty
    }
    return expr;
  }

  [[nodiscard]] std::size_t end() const noexcept { return pos_; }

 private:
  static RegexError missing_operand(char op) {
    return RegexError{"missing operand of " + std::string(2, op) + " in a class"};
  }

  // A member that starts with '[': "[:name:]" or a nested class.
  ItemResult bracket_member(int depth) {
    // When the letters are not closed by ":]", this falls through to a nested class. "[[:x]]"
    // therefore nests a class with the members ':' and 'x'.
    if (p_.substr(pos_, 2) == "[:") {
      // "[:" letters ":]", with '^' before the letters for the negation.
      ClassItem item;
      item.kind = ClassItem::Kind::Ascii;
      std::size_t i = pos_ + 2;
      if (i < p_.size() && p_[i] == '^') {
        item.negated = true;
        ++i;
      }
      const std::size_t name_start = i;
      while (i < p_.size() && is_ascii_letter(p_[i])) {
        ++i;
      }
      if (i > name_start && p_.substr(i, 2) == ":]") {
        const std::string_view name = p_.substr(name_start, i - name_start);
        for (const AsciiClass& ascii : kAsciiClasses) {
          if (ascii.name == name) {
            item.ascii = &ascii;
          }
        }
        if (item.ascii == nullptr) {
          return RegexError{"invalid character class range: " + std::string(p_.substr(pos_, i + 2 - pos_))};
        }
        pos_ = i + 2;
        return item;
      }
    }
    // parse moves pos_ past the nested class's ']', so the caller's loop resumes right after it.
    auto nested = parse(pos_, depth + 1);
    if (!nested) {
      return nested.error();
    }
    ClassItem item;
    item.kind = ClassItem::Kind::Nested;
    item.nested = std::move(*nested);
    return item;
  }

  // One character, escaped character, Perl class or property escape.
  ItemResult primitive() {
    ClassItem item;
    if (p_[pos_] != '\\') {
      // A plain member is one UTF-8 character; pos_ advances by its byte length.
      const auto ch = decode_utf8(p_, pos_);
      if (!ch) {
        return RegexError{"invalid UTF-8"};
      }
      item.lo = item.hi = ch->code_point;
      pos_ = ch->end;
      return item;
    }
    // A backslash at the end of the pattern yields '\0' here, which none of the checks match, so
    // parse_literal_escape decides it.
    const char letter = pos_ + 1 < p_.size() ? p_[pos_ + 1] : '\0';
    if (is_perl_class(letter)) {
      item.kind = ClassItem::Kind::Perl;
      item.letter = letter;
      pos_ += 2;
      return item;
    }
    if (letter == 'p' || letter == 'P') {
      auto property = PropertyEscape::parse(p_, pos_);
      if (!property) {
        return property.error();
      }
      pos_ = property->end();
      item.kind = ClassItem::Kind::Property;
      item.property.emplace(std::move(*property));
      return item;
    }
    auto ch = parse_literal_escape(p_, pos_);
    if (!ch) {
      return ch.error();
    }
    item.lo = item.hi = ch->code_point;
    pos_ = ch->end;
    return item;
  }

  std::string_view p_;
  std::size_t pos_ = 0;
};

icu::UnicodeSet expr_set(const ClassExpr& expr, bool fold, bool apply_negation);

icu::UnicodeSet item_set(const ClassItem& item, bool fold) {
  switch (item.kind) {
    case ClassItem::Kind::Range:
      return icu::UnicodeSet(static_cast<UChar32>(item.lo), static_cast<UChar32>(item.hi));
    case ClassItem::Kind::Perl: {
      icu::UnicodeSet set;  // not a copy, which would be frozen like the original
      set.addAll(perl_class_set(item.letter));
      return set;
    }
    case ClassItem::Kind::Property:
      return item.property->code_points(fold);
    case ClassItem::Kind::Ascii: {
      icu::UnicodeSet set;
      for (int i = 0; i < item.ascii->count; ++i) {
        set.add(static_cast<UChar32>(item.ascii->ranges[static_cast<std::size_t>(i)].first),
                static_cast<UChar32>(item.ascii->ranges[static_cast<std::size_t>(i)].second));
      }
      // Under fold the set is closed over case before it is complemented. Under (?i),
      // "[[:^lower:]]" then excludes A-Z as well as a-z.
      if (item.negated) {
        if (fold) {
          close_over_simple_case(set);
        }
        set.complement();
      }
      return set;
    }
    case ClassItem::Kind::Nested:
      break;
  }
  // A nested class gets its own negation applied here. Only the outermost class defers its
  // negation.
  return expr_set(*item.nested, fold, true);
}

icu::UnicodeSet union_set(const std::vector<ClassItem>& items, bool fold) {
  icu::UnicodeSet set;
  for (const ClassItem& item : items) {
    set.addAll(item_set(item, fold));
  }
  return set;
}

icu::UnicodeSet expr_set(const ClassExpr& expr, bool fold, bool apply_negation) {
  icu::UnicodeSet set = union_set(expr.items, fold);
  for (const Operation& operation : expr.operations) {
    icu::UnicodeSet rhs = union_set(operation.items, fold);
    // Both sides are closed over case before each operation. Under (?i), "[a-z--A]" removes both
    // 'a' and 'A', where without fold it would remove nothing.
    if (fold) {
      close_over_simple_case(set);
      close_over_simple_case(rhs);
    }
    switch (operation.op) {
      case SetOp::Intersection:
        set.retainAll(rhs);
        break;
      case SetOp::Difference:
        set.removeAll(rhs);
        break;
      case SetOp::SymmetricDifference: {
        // The symmetric difference is the union minus the intersection. The intersection is copied
        // out first because `set` is changed next.
        icu::UnicodeSet both(set);
        both.retainAll(rhs);
        set.addAll(rhs);
        set.removeAll(both);
        break;
      }
    }
  }
  // translate_class passes false for the outer class, so its '^' is written by append_class and
  // left to RE2.
  if (apply_negation && expr.negated) {
    if (fold) {
      close_over_simple_case(set);
    }
    set.complement();
  }
  return set;
}

// Appends a character as an RE2 class member: printable ASCII as itself (escaped where RE2 gives
// it a meaning in a class), everything else as "\x{..}".
void append_member_char(std::string& out, char32_t c) {
  // Only 0x21 to 0x7E is written as itself. Space and control characters become "\x{..}".
  if (c >= 0x21 && c <= 0x7E) {
    if (c == '\\' || c == ']' || c == '[' || c == '-' || c == '^') {
      out += '\\';
    }
    out += static_cast<char>(c);
    return;
  }
  append_code_point(out, c);
}

// Appends the members of a class that has no operation and no nested class in RE2's syntax;
// false if one of them has no RE2 spelling.
bool append_members(std::string& out, const std::vector<ClassItem>& items, bool fold) {
  for (const ClassItem& item : items) {
    switch (item.kind) {
      case ClassItem::Kind::Range:
        append_member_char(out, item.lo);
        if (item.hi != item.lo) {
          out += '-';
          append_member_char(out, item.hi);
        }
        break;
      case ClassItem::Kind::Perl:
        out += perl_class_members(item.letter);
        break;
      case ClassItem::Kind::Property:
        if (!item.property->append_members(out, fold)) {
          return false;
        }
        break;
      case ClassItem::Kind::Ascii:
        // ASCII classes keep RE2's own [:name:] spelling, with RE2 applying any negation.
        out += item.negated ? "[:^" : "[:";
        out += item.ascii->name;
        out += ":]";
        break;
      // A nested class has no member-by-member spelling, so the whole class goes through the set
      // path.
      case ClassItem::Kind::Nested:
        return false;
    }
  }
  return true;
}

}  // namespace

boost::system::result<std::size_t, RegexError> translate_class(std::string_view pattern, std::size_t start,
                                                               bool fold, std::string& out) {
  Parser parser(pattern);
  auto expr = parser.parse(start, 0);
  if (!expr) {
    return expr.error();
  }
  const ClassExpr& e = **expr;
  // Only a class without set operations tries the direct spelling. If append_members fails, its
  // partial output in `members` is discarded.
  if (e.operations.empty()) {
    std::string members;
    if (append_members(members, e.items, fold)) {
      // Items can append nothing. An empty set is then written through append_class instead of as
      // an empty bracket pair.
      if (members.empty()) {
        append_class(out, icu::UnicodeSet(), e.negated);
      } else {
        out += e.negated ? "[^" : "[";
        out += members;
        out += ']';
      }
      return parser.end();
    }
  }
  // The negation of the outer class is left to RE2, which folds the members first under (?i).
  append_class(out, expr_set(e, fold, false), e.negated);
  return parser.end();
}

}  // namespace velkor::regex::detail
