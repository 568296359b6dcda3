#include "src/canon/canon.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "src/canon/canon_escape.hpp"
#include "src/text/white_space.hpp"

namespace velkor::canon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The texts `decode_once` returned under one label, in order.
std::vector<std::string> under(std::string_view label, std::string_view text,
                               std::size_t min_len = 16) {
  std::vector<std::string> out;
  for (auto& d : decode_once(text, min_len)) {
    if (d.label == label) out.push_back(d.text);
  }
  return out;
}

TEST(PushForm, AcceptsWithinLimitsAndRefusesDuplicatesAndOverflow) {
  std::vector<CanonForm> forms;
  push_form(forms, 24, 65536, "empty", "");
  EXPECT_THAT(forms, IsEmpty());

  push_form(forms, 24, 65536, "one", "x");
  push_form(forms, 24, 65536, "max", std::string(65536, 'y'));
  push_form(forms, 24, 65536, "too long", std::string(65537, 'z'));
  ASSERT_EQ(forms.size(), 2U);
  EXPECT_EQ(forms[0], (CanonForm{"one", "x"}));
  EXPECT_EQ(forms[1].name, "max");

  // A known text is refused under any name; a used name with a new text is accepted.
  push_form(forms, 24, 65536, "other", "x");
  push_form(forms, 24, 65536, "one", "x2");
  ASSERT_EQ(forms.size(), 3U);
  EXPECT_EQ(forms[2], (CanonForm{"one", "x2"}));

  while (forms.size() < 23) push_form(forms, 24, 65536, "fill", "f" + std::to_string(forms.size()));
  push_form(forms, 24, 65536, "24th", "accepted");
  push_form(forms, 24, 65536, "25th", "refused");
  ASSERT_EQ(forms.size(), 24U);
  EXPECT_EQ(forms.back().name, "24th");
}

TEST(StripWhitespace, RemovesWhiteSpacePropertyOnly) {
  EXPECT_EQ(strip_whitespace("a b\tc\r\nd\ve\ff"), "abcdef");
  // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 go.
  EXPECT_EQ(strip_whitespace("1\u00852\u00A03\u16804\u20005\u200A6\u20287\u20298\u202F9\u205F0\u3000!"),
            "1234567890!");
  // Zero-width and format characters stay, as do other non-ASCII letters.
  const std::string kept =
      "\u180E\u200B\u200C\u200D\u2060\uFEFF\u00E9\U0001F600\u3001\u2030\u1681\u00A1\u205E\u2027";
  EXPECT_EQ(strip_whitespace(kept), kept);
  EXPECT_EQ(strip_whitespace(""), "");
}

// Against the definition, character by character, on random mixes of ASCII runs (taken 16 bytes at
// a time), ASCII and multi-byte White_Space, other multi-byte characters and stray bytes, so that
// blocks start and end inside characters.
TEST(StripWhitespace, SameAsRemovingEachWhiteSpaceCharacter) {
  const std::vector<std::string> pieces{"abcdefgh", "x",        " ",        "\t",       "\n\r",     "\v\f",
                                        "\u00A0",   "\u3000",   "\u2003",   "\u1680",   "\u00E9",   "\u20AC",
                                        "\u1681",   "\xE2\x80", "\x80",     "\x1C\x1F", "longer run of words"};
  std::mt19937 rng(12);  // fixed seed
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (std::size_t n = rng() % 40; n > 0; --n) text += pieces[rng() % pieces.size()];
    std::string expected;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t space = text::white_space_length(text, i);
      if (space == 0) expected += text[i++];
      i += space;
    }
    ASSERT_EQ(strip_whitespace(text), expected) << text;
  }
}

TEST(IsMostlyPrintable, UsesSinglePrecisionShareOfCharacters) {
  const auto text = [](std::size_t printable, std::size_t control) {
    return std::string(printable, 'a') + std::string(control, '\x01');
  };
  struct Case {
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {"", false},
      {"\t\n\r\t", true},
      {text(17, 3), true},  // 0.85f exactly
      {text(16, 4), false},
      {text(6, 1), true},
      {text(11, 2), false},
      {text(849, 151), false},
      {text(850, 150), true},
      {"\x7F", false},
      {"\u0085", false},  // C1 control, two bytes
      {"\u009F", false},
      {"\u00A0", true},
      // A multi-byte character counts once: 17 emoji and 3 controls pass.
      {[] {
         std::string s;
         for (int i = 0; i < 17; ++i) s += "\U0001F600";
         return s + "\x01\x02\x03";
       }(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_mostly_printable(c.text), c.expected);
  }
}

TEST(DecodeOnce, NothingToDecode) {
  EXPECT_THAT(decode_once("", 16), IsEmpty());
  EXPECT_THAT(decode_once("short words only, no escapes here; fine.", 16), IsEmpty());
}

TEST(DecodeOnce, Base64Runs) {
  // "hello world!" is 16 base64 characters; cut to 15 it is passed over.
  EXPECT_THAT(under("base64", "key: aGVsbG8gd29ybGQh end"), ElementsAre("hello world!"));
  EXPECT_THAT(under("base64", "key: aGVsbG8gd29ybGQ end"), IsEmpty());
  // Padding ends the run and is not needed; trailing bits are dropped.
  EXPECT_THAT(under("base64", "aGVsbG8gd29ybGQhIQ=="), ElementsAre("hello world!!"));
  // Standard and URL-safe alphabets mixed in one run.
  EXPECT_THAT(under("base64", "PD8+fjw/Pn48Pz5+"), ElementsAre("<?>~<?>~<?>~"));
  EXPECT_THAT(under("base64", "PD8-fjw/Pn48Pz5+"), ElementsAre("<?>~<?>~<?>~"));
  EXPECT_THAT(under("base64", "PD8+fjw_Pn48Pz5-"), ElementsAre("<?>~<?>~<?>~"));
  // Bytes that are not UTF-8, or not printable, give nothing.
  EXPECT_THAT(under("base64", "////////////////"), IsEmpty());
  EXPECT_THAT(under("base64", "AAAAAAAAAAAAAAAAAAAA"), IsEmpty());
  // A run shorter than a custom minimum is passed over; one of exactly the minimum is decoded.
  EXPECT_THAT(under("base64", "aGVsbG8gd29ybGQh", 17), IsEmpty());
  EXPECT_THAT(under("base64", "aGVsbG8gd29ybGQh", 16), ElementsAre("hello world!"));
}

TEST(DecodeOnce, RunsAcrossBlockBoundaries) {
  // The text is classified in blocks of 64 bytes: runs that start in one block and end two blocks
  // later, or end exactly at a block's end, must come out whole.
  const std::string sentence =
      "The quick brown fox jumps over the lazy dog; the quick brown fox jumps over the lazy dog!";
  const std::string encoded =
      "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZzsgdGhlIHF1aWNrIGJyb3duIGZveCBqdW1w"
      "cyBvdmVyIHRoZSBsYXp5IGRvZyE=";
  for (const std::size_t at : {0, 1, 50, 63, 64, 127}) {
    SCOPED_TRACE(at);
    EXPECT_THAT(under("base64", std::string(at, ' ') + encoded), ElementsAre(sentence));
  }
  const std::string hex =
      "686578206163726f737320626c6f636b733a203031323334353637383920616263646566";
  EXPECT_THAT(under("hex", std::string(40, '.') + hex + std::string(70, '.')),
              ElementsAre("hex across blocks: 0123456789 abcdef"));
  // A 16-byte run that ends on the last byte of the first block.
  EXPECT_THAT(under("base64", std::string(48, ' ') + "aGVsbG8gd29ybGQh" + std::string(20, ' ')),
              ElementsAre("hello world!"));
}

TEST(DecodeOnce, RunDecodersStopAfterFourResults) {
  const std::string text =
      "Zmlyc3QgcnVuIGhlcmUhIQ== c2Vjb25kIHJ1biBoZXJlIQ== dGhpcmQgcnVuIGhlcmUhIQ== "
      "Zm91cnRoIHJ1biBoZXJlIQ== ZmlmdGggcnVuIGhlcmUhIQ== c2l4dGggcnVuIGhlcmUhIQ==";
  EXPECT_THAT(under("base64", text), ElementsAre("first run here!!", "second run here!",
                                                 "third run here!!", "fourth run here!"));
  EXPECT_EQ(MAX_RUN_DECODES, 4U);
}

TEST(DecodeOnce, HexRuns) {
  EXPECT_THAT(under("hex", "48656C6C6F20776F726C6421"), ElementsAre("Hello world!"));
  EXPECT_THAT(under("hex", "48656c6c6f20776f726c6421"), ElementsAre("Hello world!"));
  // An odd-length run gives nothing, although its first 24 digits would decode.
  EXPECT_THAT(under("hex", "48656c6c6f20776f726c64210"), IsEmpty());
  // Fifteen digits plus one that ends the run: too short.
  EXPECT_THAT(under("hex", "48656c6c6f20776 f"), IsEmpty());
}

TEST(DecodeOnce, Base32RunsIgnoreLetterCase) {
  EXPECT_THAT(under("base32", "NBSWY3DPEB3W64TMMQQQ===="), ElementsAre("hello world!"));
  EXPECT_THAT(under("base32", "nbswy3dpeb3w64tmmqqq===="), ElementsAre("hello world!"));
}

TEST(DecodeOnce, UrlDecoder) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a%41b+c%20d", {"aAb+c d"}},
      {"%4", {}},
      {"100%", {}},
      {"%4g%41", {"%4gA"}},
      {"x%41%", {"xA%"}},
      {"%c3%a9", {"\u00E9"}},
      {"%ff%fe", {}},  // not UTF-8
      {"%00", {std::string(1, '\0')}},
      {"no escapes", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(under("url", c.text), c.expected);
  }
}

TEST(DecodeOnce, HtmlDecoder) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"&lt;b&gt; &amp; &sol;&quot;&apos;&dash;&colon;&lowbar;&hyphen;", {"<b> & /\"'-:_-"}},
      {"&LT;", {}},
      {"&#x41;&#X41;&#65;&#+65;", {"AAAA"}},
      {"&#000000065;", {"A"}},  // body of 10 bytes
      {"&#0000000065;", {}},    // 11 bytes: out of reach
      {"&#xD800;&#x110000;", {}},
      {"&#0;", {std::string(1, '\0')}},
      {"&amp;lt;", {"&lt;"}},  // one pass only
      {"a & b", {}},
      {"&;&#;&#x;&#-1;&# 65;&#x+;", {}},
      {"&&lt;", {"&<"}},  // a '&' in the body starts a new attempt
      {"&#x1F600;", {"\U0001F600"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(under("html", c.text), c.expected);
  }
}

TEST(DecodeOnce, EscapeDecoder) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {R"(\u{1F600})", {"\U0001F600"}},
      {R"(\u{}x\u{1234567}\u{D800}\u{110000})", {}},
      {R"(\u0041\x41\u{41})", {"AAA"}},
      {R"(\xE9)", {"\u00E9"}},  // a character, not a byte
      {R"(\uD83D\uDE00)", {}},  // surrogate halves stay as written
      {R"(\U0041\X41)", {}},
      {R"(\x41\)", {"A\\"}},
      {R"(\\x41)", {"\\A"}},
      {R"(\u+041\x+9)", {"A\t"}},
      {R"(\u+\x+)", {}},
      {R"(\x4)", {}},
      {R"(\u{+1F600}\x41)", {"\U0001F600A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(under("escape", c.text), c.expected);
  }
}

TEST(DecodeOnce, ParseHexDigits) {
  EXPECT_EQ(detail::parse_hex_digits("x41", 1, 2), 0x41U);
  EXPECT_EQ(detail::parse_hex_digits("x41", 2, 2), std::nullopt);  // past the end
  EXPECT_EQ(detail::parse_hex_digits("+fF", 0, 3), 0xFFU);
  EXPECT_EQ(detail::parse_hex_digits("-1", 0, 2), std::nullopt);
  EXPECT_EQ(detail::parse_hex_digits("", 0, 0), std::nullopt);
}

TEST(DecodeOnce, ResultsInDecoderOrder) {
  const auto results = decode_once("aGVsbG8gd29ybGQh %41 &lt; \\x41", 16);
  std::vector<std::string_view> labels;
  for (const auto& d : results) labels.push_back(d.label);
  EXPECT_THAT(labels, ElementsAre("base64", "url", "html", "escape"));
  EXPECT_EQ(results[0].text, "hello world!");
  EXPECT_EQ(results[1].text, "aGVsbG8gd29ybGQh A &lt; \\x41");
}

}  // namespace
}  // namespace velkor::canon
