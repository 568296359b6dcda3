/*
 * Builds deterministic benchmark inputs from a small seeded linear congruential generator; each
 * text function starts its own Lcg with a fixed seed, so the same length always gives the same
 * bytes. Words from kWords feed prose and, through identifier and code_line, the source code and
 * diff texts. base64_heavy interleaves random base64 lines with prose, and prose_diff,
 * aws_key_diff and random_token_prompt add keys, addresses and tokens drawn with random_chars.
 * prose, source_code, base64_heavy and diff are cut to exactly the length asked for; the other
 * three are not truncated. workspace_rules returns fifty fixed regex rules.
 */
#pragma once
// Deterministic 2 MiB texts for the scan benchmarks: prose, source code, a base64-heavy prompt and
// a unified diff. Same bytes on every run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/model/db.hpp"

namespace velkor::bench {

// 2 << 20 bytes is 2,097,152, that is 2 MiB.
inline constexpr std::size_t kTextBytes = std::size_t{2} << 20U;

// A small linear congruential generator: the texts must not depend on the standard library's
// distributions.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed) {}
  std::uint32_t next() {
    // Unsigned arithmetic wraps modulo 2^64, so the multiply-add needs no explicit reduction.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // Returns the top 31 bits of the state (64 minus 33), which fit in the 32-bit result.
    return static_cast<std::uint32_t>(state_ >> 33U);
  }
  // Reduces by modulo, so n must be positive; every caller in this file passes a positive constant
  // or array size.
  std::size_t below(std::size_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

// clang-format off
inline const char* const kWords[] = {
    "the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
    "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they",
    "you", "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if", "more",
    "when", "will", "would", "who", "so", "no", "system", "request", "service", "deployment",
    "configuration", "customer", "document", "analysis", "performance", "reviewed", "carefully",
    "function", "database", "network", "security", "understand", "following", "question", "problem",
    "important", "different", "information", "available", "development", "environment", "results",
    "because", "between", "without", "another", "through", "however", "example", "project", "team"};
// clang-format on

inline std::string prose(std::size_t bytes = kTextBytes) {
  // A fixed seed per generator keeps each text independent of the other texts and of the order of
  // calls.
  Lcg rng(1);
  std::string out;
  std::size_t in_sentence = 0;
  while (out.size() < bytes) {
    std::string word = kWords[rng.below(std::size(kWords))];
    if (in_sentence == 0) {
      // Capitalizes the first word of a sentence; this works because every entry of kWords starts
      // with a lowercase ASCII letter.
      word[0] = static_cast<char>(word[0] - 'a' + 'A');
    }
    out += word;
    ++in_sentence;
    // About one word in 40 is followed by a number below 3000.
    if (rng.below(40) == 0) {
      out += ' ';
      out += std::to_string(rng.below(3000));
    }
    // A sentence ends only after at least nine words, and then with chance 1/8 per word; one
    // ending in six is a question mark, and one in six starts a new paragraph.
    if (in_sentence > 8 && rng.below(8) == 0) {
      out += rng.below(6) == 0 ? "?" : ".";
      in_sentence = 0;
      out += rng.below(6) == 0 ? "\n\n" : " ";
    } else {
      out += rng.below(12) == 0 ? ", " : " ";
    }
  }
  // The loop overshoots by up to one word and its punctuation; resizing cuts to exactly `bytes`,
  // possibly mid-word.
  out.resize(bytes);
  return out;
}

inline std::string identifier(Lcg& rng) {
  std::string name = kWords[rng.below(std::size(kWords))];
  // One to three extra parts: for example, the words system and request give systemRequest in
  // camel case and system_request otherwise.
  const std::size_t parts = 1 + rng.below(3);
  const bool camel = rng.below(2) == 0;
  for (std::size_t i = 0; i < parts; ++i) {
    std::string part = kWords[rng.below(std::size(kWords))];
    if (camel) {
      part[0] = static_cast<char>(part[0] - 'a' + 'A');
    } else {
      name += "_";
    }
    name += part;
  }
  return name;
}

inline std::string code_line(Lcg& rng) {
  // Nine line shapes, mixing C++ statements, a comment, a closing brace and a Python def.
  switch (rng.below(9)) {
    case 0:
      return "// " + std::string(kWords[rng.below(std::size(kWords))]) + " " + identifier(rng) +
             " before returning.";
    case 1:
      return "std::vector<std::string_view> " + identifier(rng) + " = " + identifier(rng) + "(context, " +
             std::to_string(rng.below(100)) + ");";
    case 2:
      return "if (" + identifier(rng) + ".size() > " + std::to_string(rng.below(4096)) + ") {";
    case 3:
      return "  return " + identifier(rng) + "->" + identifier(rng) + "();";
    case 4:
      return "#include \"src/" + identifier(rng) + "/" + identifier(rng) + ".hpp\"";
    case 5:
      return "const auto " + identifier(rng) + " = \"" + identifier(rng) + " " +
             kWords[rng.below(std::size(kWords))] + "\";";
    case 6:
      // Prints a decimal number from 10000 to 99999 after 0x, which still reads as a hex literal.
      return "  " + identifier(rng) + "[" + std::to_string(rng.below(64)) + "] = 0x" +
             std::to_string(10000 + rng.below(90000)) + "U;";
    case 7:
      return "}";
    default:
      return "def " + identifier(rng) + "(self, " + identifier(rng) + "=None):";
  }
}

inline std::string source_code(std::size_t bytes = kTextBytes) {
  Lcg rng(2);
  std::string out;
  while (out.size() < bytes) {
    out += code_line(rng);
    out += '\n';
  }
  out.resize(bytes);
  return out;
}

inline std::string base64_heavy(std::size_t bytes = kTextBytes) {
  // The array holds 64 letters plus the terminating NUL; below(64) never picks the NUL.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Lcg rng(3);
  std::string out = "Please decode the attached file and tell me what it contains:\n\n";
  while (out.size() < bytes) {
    // Blocks of up to 40 lines of 76 characters each, stopping early once the length is reached.
    for (int line = 0; line < 40 && out.size() < bytes; ++line) {
      for (int i = 0; i < 76; ++i) {
        out += kAlphabet[rng.below(64)];
      }
      out += '\n';
    }
    out += '\n';
    // prose(300) seeds its own generator, so every block is followed by the same 300-byte
    // paragraph.
    out += prose(300);
    out += "\n\n";
  }
  out.resize(bytes);
  return out;
}

inline std::string diff(std::size_t bytes = kTextBytes) {
  Lcg rng(4);
  std::string out;
  int file = 0;
  while (out.size() < bytes) {
    const std::string path = "src/" + identifier(rng) + "/file_" + std::to_string(file++) + ".cpp";
    out += "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n";
    for (int hunk = 0; hunk < 4; ++hunk) {
      out += "@@ -" + std::to_string(10 + hunk * 40) + ",12 +" + std::to_string(10 + hunk * 40) + ",14 @@\n";
      for (int line = 0; line < 14; ++line) {
        // Kind 0 gives a removed line, 1 a context line, and 2 or 3 an added line, so about half
        // the lines are added.
        const std::size_t kind = rng.below(4);
        out += kind == 0 ? "-" : kind == 1 ? " " : "+";
        out += code_line(rng);
        out += '\n';
      }
    }
  }
  out.resize(bytes);
  return out;
}

// Random characters of `alphabet` (NUL-terminated), `count` of them.
inline std::string random_chars(Lcg& rng, std::string_view alphabet, std::size_t count) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out += alphabet[rng.below(alphabet.size())];
  return out;
}

inline constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kUpperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// A unified diff of prose: lines of about 80 bytes, three in four added, and every eighteenth line
// an added one that carries something the engine reports (an AWS key, an e-mail address, a random
// token), each different. About 1,300 findings per 2 MiB.
inline std::string prose_diff(std::size_t bytes = kTextBytes) {
  Lcg rng(6);
  const std::string text = prose(bytes);
  std::string out = "diff --git a/notes.md b/notes.md\n--- a/notes.md\n+++ b/notes.md\n@@ -1,9 +1,9 @@\n";
  std::size_t pos = 0;
  std::size_t line = 0;
  // Stops when the output reaches `bytes` or the prose runs out; there is no final resize, so the
  // result can pass `bytes` by one line.
  while (out.size() < bytes && pos < text.size()) {
    // Takes 80 bytes and extends to the next space so no word is split: for example, from pos 0
    // with a space at 83, the body is 83 bytes and the next line starts at 84.
    std::size_t end = std::min(text.size(), pos + 80);
    while (end < text.size() && text[end] != ' ') ++end;
    std::string body = text.substr(pos, end - pos);
    for (char& c : body) {
      // Paragraph breaks in the prose would split a diff line, so they become spaces.
      if (c == '\n') c = ' ';
    }
    pos = end + 1;
    const bool finding = ++line % 18 == 0;
    out += !finding && rng.below(4) == 0 ? ' ' : '+';
    out += body;
    if (finding) {
      switch (rng.below(3)) {
        case 0:
          out += " AKIA" + random_chars(rng, kUpperDigits, 16);
          break;
        case 1:
          // The line number makes every address different.
          out += " user" + std::to_string(line) + "@example.com";
          break;
        default:
          out += " " + random_chars(rng, kAlnum, 32);
          break;
      }
    }
    out += '\n';
  }
  return out;
}

// A diff that adds `keys` lines, each one AWS-style access key ID ("+AKIA" and 16 random capitals
// and digits): 22 bytes and one finding per line.
inline std::string aws_key_diff(std::size_t keys) {
  Lcg rng(7);
  std::string out = "diff --git a/keys.txt b/keys.txt\n--- a/keys.txt\n+++ b/keys.txt\n@@ -0,0 +1 @@\n";
  // Each key line is 22 bytes ("+AKIA", 16 characters and a line feed), so one reserve covers the
  // whole loop.
  out.reserve(out.size() + keys * 22);
  for (std::size_t i = 0; i < keys; ++i) {
    out += "+AKIA";
    out += random_chars(rng, kUpperDigits, 16);
    out += '\n';
  }
  return out;
}

// A prompt of `tokens` random 40-character tokens of letters and digits, one space or line feed
// after each: every token is a high-entropy finding.
inline std::string random_token_prompt(std::size_t tokens) {
  Lcg rng(8);
  std::string out;
  // 41 bytes per token: 40 characters and one separator.
  out.reserve(tokens * 41);
  for (std::size_t i = 0; i < tokens; ++i) {
    out += random_chars(rng, kAlnum, 40);
    // Every eighth token ends a line; the others are followed by a space.
    out += i % 8 == 7 ? '\n' : ' ';
  }
  return out;
}

// Fifty workspace rules of the kinds teams write: code names, ticket keys, internal hosts.
inline std::vector<model::InterceptorRule> workspace_rules() {
  std::vector<model::InterceptorRule> rules;
  const char* const patterns[] = {R"(\bPROJ-\d{4,}\b)",         R"((?i)\bconfidential\b)",
                                  R"(internal\.example\.com)",  R"(\bACME-[A-Z]{3}\d+\b)",
                                  R"((?i)do not distribute)",   R"(\b10\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)",
                                  R"((?i)project\s+falcon)",    R"(\bemp_id=\d+\b)",
                                  R"((?i)salary\s*[:=]\s*\d+)", R"(\bcorp-[a-z]+-prod\b)"};
  for (int i = 0; i < 50; ++i) {
    model::InterceptorRule rule;
    rule.id = i;
    rule.name = "Workspace rule " + std::to_string(i);
    // Rules 0 to 9 take the fixed patterns; rules 10 to 49 each match their own codename-<i> word,
    // case-insensitively.
    rule.pattern = i < 10 ? patterns[i] : R"((?i)\bcodename-)" + std::to_string(i) + R"(\b)";
    // Every third rule blocks (ids 0, 3 and so on up to 48, 17 in all); the other 33 warn.
    rule.action = i % 3 == 0 ? "block" : "warn";
    rule.enabled = true;
    rules.push_back(std::move(rule));
  }
  return rules;
}

}  // namespace velkor::bench
