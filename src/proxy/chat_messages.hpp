#pragma once
// The message texts of a chat-completions request body: joined for scanning, rewritten for redaction.
//
// Both functions look at one shape only: the top-level object's "messages" array; in it each element that
// is an object with a "content"; a "content" that is a string, or an array whose object elements may have
// a string "text". Roles, names, tool calls and every other key are neither read nor changed. Any other
// JSON value (not an object, no "messages", "messages" not an array) has no message texts.

#include <cstddef>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "src/model/finding.hpp"

namespace velkor::proxy {

/// Every message text in order, each followed by one line feed; the empty text when there is none.
/// Example: {"messages":[{"content":"hi"},{"content":null},{"content":[{"text":"a"},{"type":"image"},"b"]}]}
/// gives "hi\na\n".
[[nodiscard]] std::string collect_prompt_text(const boost::json::value& body);

/// collect_prompt_text(body).size(), found without copying a text.
[[nodiscard]] std::size_t prompt_text_size(const boost::json::value& body);

/// Replaces, in place, every message text that collect_prompt_text would read by
/// security::redact_secrets(that text, `findings`). Nothing else in `body` changes; a text that holds no
/// finding's match text stays as it is.
void redact_messages(boost::json::value& body, const std::vector<model::Finding>& findings);

}  // namespace velkor::proxy
