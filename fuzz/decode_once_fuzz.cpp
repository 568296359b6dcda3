// Fuzzes one decoding pass and the other canonical-form helpers on arbitrary bytes. Any input must
// be handled without a fault; for valid UTF-8 input every decoded text must be valid UTF-8 too; and
// the run decoders, which skip ahead through the text, must agree with a plain byte-by-byte
// reference.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "src/canon/canon.hpp"
#include "src/text/utf8.hpp"

namespace canon = velkor::canon;

namespace {

// Reference run decoder: every maximal run of `alphabet`, left to right, one byte at a time.
std::vector<std::string> reference_runs(std::string_view text, std::string_view alphabet,
                                        unsigned bits, bool even, std::size_t min_len) {
  const auto value = [&](char c) -> int {
    if (bits == 5 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (bits == 4 && c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (bits == 6 && c == '-') c = '+';
    if (bits == 6 && c == '_') c = '/';
    const auto at = alphabet.find(c);
    return c == '\0' || at == std::string_view::npos ? -1 : static_cast<int>(at);
  };
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < canon::MAX_RUN_DECODES) {
    if (value(text[i]) < 0) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && value(text[i]) >= 0) ++i;
    const std::size_t len = i - start;
    if (len < min_len || (even && len % 2 != 0)) continue;
    std::string bytes;
    std::uint64_t acc = 0;
    unsigned held = 0;
    for (std::size_t k = start; k < i; ++k) {
      acc = (acc << bits) | static_cast<unsigned>(value(text[k]));
      held += bits;
      if (held >= 8) {
        held -= 8;
        bytes.push_back(static_cast<char>((acc >> held) & 0xFF));
      }
    }
    if (velkor::text::utf8::is_valid(bytes) && canon::is_mostly_printable(bytes)) out.push_back(bytes);
  }
  return out;
}

std::vector<std::string> under(const std::vector<canon::Decoded>& results, std::string_view label) {
  std::vector<std::string> out;
  for (const auto& d : results) {
    if (d.label == label) out.push_back(d.text);
  }
  return out;
}

void check(std::string_view text);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  // The same bytes three times over: runs then cross the 64-byte blocks the run decoders classify.
  if (size <= 2048) check(std::string(text) + std::string(text) + std::string(text));
  return 0;
}

namespace {

void check(std::string_view text) {
  const bool valid = velkor::text::utf8::is_valid(text);

  for (const std::size_t min_len : {std::size_t{16}, std::size_t{1}}) {
    const auto results = canon::decode_once(text, min_len);
    FUZZ_CHECK(results.size() <= 15);
    std::size_t run_results[3] = {0, 0, 0};
    for (const auto& d : results) {
      FUZZ_CHECK(d.text.size() <= text.size());
      if (valid) FUZZ_CHECK(velkor::text::utf8::is_valid(d.text));
      if (d.label == "base64")
        ++run_results[0];
      else if (d.label == "hex")
        ++run_results[1];
      else if (d.label == "base32")
        ++run_results[2];
      else
        FUZZ_CHECK(d.label == "url" || d.label == "html" || d.label == "escape");
      if (d.label == "base64" || d.label == "hex" || d.label == "base32") {
        FUZZ_CHECK(canon::is_mostly_printable(d.text));
      }
    }
    for (const std::size_t n : run_results) FUZZ_CHECK(n <= canon::MAX_RUN_DECODES);

    constexpr std::string_view kBase64 =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    FUZZ_CHECK(under(results, "base64") == reference_runs(text, kBase64, 6, false, min_len));
    FUZZ_CHECK(under(results, "hex") == reference_runs(text, "0123456789ABCDEF", 4, true, min_len));
    FUZZ_CHECK(under(results, "base32") ==
               reference_runs(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 5, false, min_len));
  }

  const std::string stripped = canon::strip_whitespace(text);
  FUZZ_CHECK(stripped.size() <= text.size());
  if (valid) FUZZ_CHECK(velkor::text::utf8::is_valid(stripped));
  (void)canon::is_mostly_printable(text);
}

}  // namespace
