/*
 * Reads and rewrites the message texts of a chat request body through one shared walker, so
 * scanning and redaction see the same strings in the same order. The walker is a template over a
 * const or mutable body, and each public function passes it a visitor: one appends each text plus
 * a line feed, one only sums those lengths, and one replaces each text in place.
 */
#include "src/proxy/chat_messages.hpp"

#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "src/security/redact.hpp"

namespace velkor::proxy {
namespace {

// Calls `visit(text)` for every message text of `body`, in order, with a mutable reference to the JSON
// string, so that reading and rewriting walk exactly the same shape.
template <class Body, class Visit>
void for_each_message_text(Body& body, Visit&& visit) {
  // A level with the wrong JSON type or a missing key ends the walk or skips that element without
  // an error, so a malformed body just has no texts.
  auto* top = body.if_object();
  if (top == nullptr) return;
  auto messages = top->find("messages");
  if (messages == top->end()) return;
  auto* list = messages->value().if_array();
  if (list == nullptr) return;
  for (auto& message : *list) {
    auto* fields = message.if_object();
    if (fields == nullptr) continue;
    auto content = fields->find("content");
    if (content == fields->end()) continue;
    if (auto* text = content->value().if_string()) {
      visit(*text);
    } else if (auto* parts = content->value().if_array()) {
      for (auto& part : *parts) {
        auto* part_fields = part.if_object();
        if (part_fields == nullptr) continue;
        auto part_text = part_fields->find("text");
        if (part_text == part_fields->end()) continue;
        if (auto* text = part_text->value().if_string()) visit(*text);
      }
    }
  }
}

}  // namespace

std::string collect_prompt_text(const boost::json::value& body) {
  std::string prompt;
  for_each_message_text(body, [&prompt](const boost::json::string& text) {
    prompt.append(text.data(), text.size());
    prompt.push_back('\n');
  });
  return prompt;
}

std::size_t prompt_text_size(const boost::json::value& body) {
  std::size_t size = 0;
  // The +1 counts the line feed that collect_prompt_text adds after each text, so {"content":"hi"}
  // gives 3.
  for_each_message_text(body, [&size](const boost::json::string& text) { size += text.size() + 1; });
  return size;
}

void redact_messages(boost::json::value& body, const std::vector<model::Finding>& findings) {
  for_each_message_text(body, [&findings](boost::json::string& text) {
    text = security::redact_secrets(std::string_view(text.data(), text.size()), findings);
  });
}

}  // namespace velkor::proxy
