// Fuzzes the readers of the local request bodies: the diff and command check records, and the chat
// body as the chat route reads it (parse_json) with its message texts. Any input must be handled
// without a fault, and:
//   - a record refusal is 400 for malformed JSON or 422 for the wrong shape; every error text is
//     valid UTF-8;
//   - every text read is valid UTF-8 (the JSON reader refuses anything else);
//   - a record read, written again in object and in array form, reads back the same; bytes after a
//     record read do not change it;
//   - a chat body written by the forwarding writer reads back the same value and writes the same
//     bytes; its prompt text and size agree; redacting a piece of its prompt leaves valid UTF-8.
//
// Input: one control byte, then the body. The control byte modulo 3 picks the reader.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "src/json/json.hpp"
#include "src/http/rejection.hpp"
#include "src/proxy/chat_messages.hpp"
#include "src/proxy/intercept_records.hpp"
#include "src/text/utf8.hpp"

namespace http = velkor::http;
namespace json = velkor::json;
namespace model = velkor::model;
namespace proxy = velkor::proxy;
namespace utf8 = velkor::text::utf8;

namespace {

// Anything after a complete object or array is ignored, so it must not change what is read.
constexpr std::string_view kTrailer = "\xff}]garbage";

void check_refusal(const http::HttpResponse& refusal) {
  const std::string_view body = refusal.body;
  if (refusal.status == 400) {
    FUZZ_CHECK(body.starts_with(http::rejection::kMalformedJsonPrefix));
  } else {
    FUZZ_CHECK(refusal.status == 422);
    FUZZ_CHECK(body.starts_with(http::rejection::kWrongShapePrefix));
  }
  FUZZ_CHECK(velkor::text::utf8::is_valid(body));
}

std::string json_string(std::string_view s) {
  std::string out;
  json::append_json_string(out, s);
  return out;
}

void check_diff(std::string_view body) {
  const auto read = proxy::read_diff_request(body);
  if (!read) {
    check_refusal(read.error());
    return;
  }
  const proxy::DiffRequest& request = *read;
  FUZZ_CHECK(velkor::text::utf8::is_valid(request.diff));
  FUZZ_CHECK(!request.source || velkor::text::utf8::is_valid(*request.source));

  const std::string diff = json_string(request.diff);
  const std::string source = request.source ? json_string(*request.source) : "null";
  for (const std::string& again : {"{\"source\":" + source + ",\"diff\":" + diff + "}",
                                   "[" + diff + "," + source + "]", std::string(body) + std::string(kTrailer)}) {
    const auto reread = proxy::read_diff_request(again);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(reread->diff == request.diff);
    FUZZ_CHECK(reread->source == request.source);
  }
}

void check_command(std::string_view body) {
  const auto read = proxy::read_command_request(body);
  if (!read) {
    check_refusal(read.error());
    return;
  }
  FUZZ_CHECK(velkor::text::utf8::is_valid(read->command));

  const std::string command = json_string(read->command);
  for (const std::string& again :
       {"{\"command\":" + command + "}", "[" + command + "]", std::string(body) + std::string(kTrailer)}) {
    const auto reread = proxy::read_command_request(again);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(reread->command == read->command);
  }
}

// The first `bytes` bytes of `text` or fewer, cut back to a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (bytes >= text.size()) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0U) == 0x80U) --bytes;
  return text.substr(0, bytes);
}

void check_chat(std::string_view body, std::uint8_t control) {
  auto read = json::parse_json(body);
  if (!read) {
    FUZZ_CHECK(!read.error().empty() && velkor::text::utf8::is_valid(read.error()));
    return;
  }
  const std::string prompt = proxy::collect_prompt_text(*read);
  FUZZ_CHECK(velkor::text::utf8::is_valid(prompt));
  FUZZ_CHECK(proxy::prompt_text_size(*read) == prompt.size());

  const std::string written = json::write_sorted(*read);
  FUZZ_CHECK(velkor::text::utf8::is_valid(written));
  const auto reread = json::parse_json(written);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(*reread == *read);
  FUZZ_CHECK(json::write_sorted(*reread) == written);
  FUZZ_CHECK(proxy::collect_prompt_text(*reread) == prompt);

  // Redact a piece of the prompt (valid UTF-8, as a scan's match text is) under a rule name taken
  // from the prompt as well.
  const std::string_view piece = utf8_prefix(prompt, 1 + control / 3 % 16);
  if (piece.empty() || piece == "\n") return;
  const std::vector<velkor::model::Finding> findings{
      {std::string(utf8_prefix(prompt, 8)), std::string(piece), "fuzz"}};
  proxy::redact_messages(*read, findings);
  const std::string redacted = proxy::collect_prompt_text(*read);
  FUZZ_CHECK(velkor::text::utf8::is_valid(redacted));
  FUZZ_CHECK(proxy::prompt_text_size(*read) == redacted.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (control % 3) {
    case 0:
      check_diff(body);
      break;
    case 1:
      check_command(body);
      break;
    default:
      check_chat(body, control);
      break;
  }
  return 0;
}
