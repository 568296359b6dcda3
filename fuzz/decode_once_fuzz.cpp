// Fuzzes one decoding pass and the other canonical-form helpers on arbitrary bytes. Any input must be
// handled without a fault; for valid UTF-8 input every decoded text must be valid UTF-8 too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "src/detection/canon.hpp"
#include "src/detection/canon_utf8.hpp"

namespace canon = velkor::detection::canon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = canon::utf8::is_valid(text);

  for (const std::size_t min_len : {std::size_t{16}, std::size_t{1}}) {
    const auto results = canon::decode_once(text, min_len);
    FUZZ_CHECK(results.size() <= 15);
    std::size_t run_results[3] = {0, 0, 0};
    for (const auto& d : results) {
      FUZZ_CHECK(d.text.size() <= text.size());
      if (valid) FUZZ_CHECK(canon::utf8::is_valid(d.text));
      if (d.label == "base64") ++run_results[0];
      else if (d.label == "hex") ++run_results[1];
      else if (d.label == "base32") ++run_results[2];
      else FUZZ_CHECK(d.label == "url" || d.label == "html" || d.label == "escape");
      if (d.label == "base64" || d.label == "hex" || d.label == "base32") {
        FUZZ_CHECK(canon::is_mostly_printable(d.text));
      }
    }
    for (const std::size_t n : run_results) FUZZ_CHECK(n <= canon::MAX_RUN_DECODES);
  }

  const std::string stripped = canon::strip_whitespace(text);
  FUZZ_CHECK(stripped.size() <= text.size());
  if (valid) FUZZ_CHECK(canon::utf8::is_valid(stripped));
  (void)canon::is_mostly_printable(text);
  return 0;
}
