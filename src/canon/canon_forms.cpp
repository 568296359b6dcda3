/*
 * Builds the canonical forms of one scan window: the window, its folded and despaced variants,
 * then one and two rounds of decode_once. Every form goes through push_form, which applies the
 * count and size caps and refuses duplicates.
 */
#include "src/canon/canon_forms.hpp"

#include <string>

#include "src/canon/fold_text.hpp"
#include "src/canon/hardened_limits.hpp"

namespace velkor::canon {

std::vector<CanonForm> window_forms(std::string_view window) {
  std::vector<canon::CanonForm> forms;
  forms.reserve(MAX_FORMS);
  const auto push = [&forms](std::string name, std::string text) {
    canon::push_form(forms, MAX_FORMS, MAX_FORM_BYTES, std::move(name), std::move(text));
  };

  push("original", std::string(window));
  std::string folded = fold_text(window);
  if (folded == window) {
    // "fold" would repeat "original" and "fold_despace" would repeat "despace" (or "original"):
    // both would be refused, so they are not built.
    push("despace", canon::strip_whitespace(window));
  } else {
    // Built before `folded` is moved into the list.
    std::string fold_despaced = canon::strip_whitespace(folded);
    push("fold", std::move(folded));
    push("despace", canon::strip_whitespace(window));
    push("fold_despace", std::move(fold_despaced));
  }

  const std::vector<canon::Decoded> first = canon::decode_once(window, MIN_DECODE_LEN);
  for (const auto& d : first) push(std::string(d.label), d.text);
  for (const auto& d : first) {
    // Skips further decode_once calls once MAX_FORMS forms are held; within one inner loop the cap
    // is left to push_form.
    if (forms.size() >= MAX_FORMS) break;
    for (auto& second : canon::decode_once(d.text, MIN_DECODE_LEN)) {
      std::string name(d.label);
      name += '+';
      name += second.label;
      push(std::move(name), std::move(second.text));
    }
  }
  return forms;
}

}  // namespace velkor::canon
