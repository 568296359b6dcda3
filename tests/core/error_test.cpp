#include "core/common/error.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tormid::common {
namespace {

struct DebugCase {
  TormidError error;
  std::string expected;
};

TEST(DebugText, EachShapeOfVariant) {
  const DebugCase cases[] = {
      {RingBufferFull{250}, "RingBufferFull { retry_after_ms: 250 }"},
      {AmountOverflow{}, "AmountOverflow"},
      {NegativeAmount{}, "NegativeAmount"},
      {InvalidAmountScale{7}, "InvalidAmountScale(7)"},
      {InvalidAmountScale{4294967295u}, "InvalidAmountScale(4294967295)"},
      {RingBufferFull{18446744073709551615u}, "RingBufferFull { retry_after_ms: 18446744073709551615 }"},
      {ValidationError{"capacity"}, R"(ValidationError("capacity"))"},
      {InvalidId{""}, R"(InvalidId(""))"},
      {CurrencyMismatch{"EUR", "USD"}, R"(CurrencyMismatch { expected: "EUR", actual: "USD" })"},
      {InsufficientFunds{"1.00", "2.50"},
       R"(InsufficientFunds { available: "1.00", required: "2.50" })"},
      {NotFound{"rule", "7"}, R"(NotFound { resource: "rule", id: "7" })"},
      {Duplicate{"rule", "7"}, R"(Duplicate { resource: "rule", id: "7" })"},
      {Ledger{"x"}, R"(Ledger("x"))"},
      {LedgerTransient{"x"}, R"(LedgerTransient("x"))"},
      {Internal{"x"}, R"(Internal("x"))"},
      {Transport{"x"}, R"(Transport("x"))"},
      {InvalidCurrency{"x"}, R"(InvalidCurrency("x"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(debug_text(c.error), c.expected);
  }
}

TEST(DebugText, EscapesTexts) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"it's", R"("it's")"},
      {"esc\x1b[0m del\x7f", R"("esc\u{1b}[0m del\u{7f}")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91\""},
      // U+0085 (control), U+00A0 (no-break space), U+200B (format), U+2028 (line separator),
      // U+E000 (private use), U+0378 (unassigned)
      {"\xc2\x85|\xc2\xa0|\xe2\x80\x8b|\xe2\x80\xa8|\xee\x80\x80|\xcd\xb8",
       R"("\u{85}|\u{a0}|\u{200b}|\u{2028}|\u{e000}|\u{378}")"},
      // bytes that are not UTF-8: a lone continuation byte, an overlong "/", a truncated sequence
      {"a\x80" "b\xc0\xaf" "c\xe2\x82", R"("a\x80b\xc0\xafc\xe2\x82")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(debug_quoted(c.text), c.expected);
    EXPECT_EQ(debug_text(ValidationError{c.text}), "ValidationError(" + c.expected + ")");
  }
}

TEST(DebugText, AlternateForm) {
  EXPECT_EQ(debug_text(NotFound{"rule", "a\"b"}, true),
            "NotFound {\n"
            "    resource: \"rule\",\n"
            "    id: \"a\\\"b\",\n"
            "}");
  EXPECT_EQ(debug_text(RingBufferFull{250}, true), "RingBufferFull {\n    retry_after_ms: 250,\n}");
  EXPECT_EQ(debug_text(InvalidAmountScale{7}, true), "InvalidAmountScale(\n    7,\n)");
  EXPECT_EQ(debug_text(ValidationError{"x\ny"}, true), "ValidationError(\n    \"x\\ny\",\n)");
  EXPECT_EQ(debug_text(AmountOverflow{}, true), "AmountOverflow");
}

}  // namespace
}  // namespace tormid::common
