// Fuzzes the hardened scan, its windows and forms, and redaction with the scan's findings. Any
// input must be handled without a fault; for valid UTF-8 input every window, form, finding and
// redacted text must be valid UTF-8 too.
//
// Input: one control byte, then the text. Bits 0-1 pick the kind; bit 7 repeats the text until it
// passes two window lengths, so that window cuts land inside multi-byte characters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "src/text/utf8.hpp"
#include "src/canon/canon_forms.hpp"
#include "src/canon/canon_windows.hpp"
#include "src/security/redact.hpp"
#include "src/security/scanner.hpp"

namespace canon = velkor::canon;
namespace model = velkor::model;
namespace security = velkor::security;
namespace utf8 = velkor::text::utf8;
using velkor::model::ContentKind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((control & 0x80U) != 0 && !text.empty()) {
    const std::string unit = text;
    while (text.size() <= 2 * canon::WINDOW_BYTES) text += unit;
  }
  const auto kind = static_cast<ContentKind>(control % 3);
  const bool valid = velkor::text::utf8::is_valid(text);

  const auto result = security::detail::scan_hardened_with(true, kind, text, {});
  FUZZ_CHECK(result.clean == result.findings.empty());
  FUZZ_CHECK(!result.obfuscated || !result.clean);
  if (valid) {
    for (const auto& f : result.findings) {
      FUZZ_CHECK(velkor::text::utf8::is_valid(f.rule_name));
      FUZZ_CHECK(velkor::text::utf8::is_valid(f.match_text));
      FUZZ_CHECK(velkor::text::utf8::is_valid(f.description));
    }
  }

  const std::string redacted = security::redact_secrets(text, result.findings);
  if (valid) FUZZ_CHECK(velkor::text::utf8::is_valid(redacted));

  std::size_t covered = 0;
  for (const std::string_view window : canon::cut_windows(text)) {
    FUZZ_CHECK(window.size() <= canon::WINDOW_BYTES);
    const auto begin = static_cast<std::size_t>(window.data() - text.data());
    FUZZ_CHECK(begin <= covered);
    covered = begin + window.size();
    if (valid) FUZZ_CHECK(velkor::text::utf8::is_valid(window));
    const auto forms = canon::window_forms(window);
    FUZZ_CHECK(forms.size() <= canon::MAX_FORMS);
    for (std::size_t i = 0; i < forms.size(); ++i) {
      FUZZ_CHECK(!forms[i].text.empty() && forms[i].text.size() <= canon::MAX_FORM_BYTES);
      if (valid) FUZZ_CHECK(velkor::text::utf8::is_valid(forms[i].text));
      for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(forms[i].text != forms[j].text);
    }
  }
  FUZZ_CHECK(covered == text.size());
  return 0;
}
