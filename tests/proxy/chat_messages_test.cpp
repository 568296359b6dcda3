/*
 * Tests how chat messages are read and rewritten in a parsed JSON body. collect_prompt_text joins
 * the message texts into one prompt, and prompt_text_size must agree with that prompt's length.
 * redact_messages replaces finding matches in those same texts and leaves every other field
 * untouched.
 */
#include "src/proxy/chat_messages.hpp"

#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace velkor::proxy {
namespace {

TEST(CollectPromptText, JoinsEveryMessageTextWithLineFeeds) {
  struct Case {
    const char* body;
    std::string prompt;
  };
  // Only a string content, or the string `text` of object parts inside an array content, counts,
  // and each is followed by a line feed. An empty string still adds its line feed. Null, numbers,
  // booleans, objects and non-object messages add nothing. A body without a messages array gives
  // an empty prompt.
  const Case cases[] = {
      {R"({"messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"there"}]})", "hi\nthere\n"},
      {R"({"messages":[{"content":null},{"role":"assistant","tool_calls":[{"id":"1"}]},{"content":"x"}]})", "x\n"},
      {R"({"messages":[{"content":[{"type":"text","text":"a"},{"type":"image_url"},"bare",{"text":5},7]}]})",
       "a\n"},
      {R"({"messages":[{"role":"system","content":"s"},{"role":"tool","content":[{"text":"t1"},{"text":"t2"}]}]})",
       "s\nt1\nt2\n"},
      {R"({"messages":[{"content":""},{"content":{"text":"object content"}},{"content":3},{"content":true}]})",
       "\n"},
      {R"({"messages":["text",1,null,[{"content":"nested"}]]})", ""},
      {R"({"messages":{"content":"not an array"}})", ""},
      {R"({"prompt":"no messages"})", ""},
      {R"([{"content":"top-level array"}])", ""},
      {R"("bare string")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const boost::json::value body = boost::json::parse(c.body);
    EXPECT_EQ(collect_prompt_text(body), c.prompt);
    // The size must equal the built prompt's length in every case.
    EXPECT_EQ(prompt_text_size(body), c.prompt.size());
  }
}

TEST(RedactMessages, RewritesOnlyMessageTexts) {
  const std::string key = "vlk_live_abcdefghijklmnopqrstuvwx1234";
  // A finding whose match text is empty must not cause any replacement.
  const std::vector<model::Finding> findings = {
      {"VELKOR Secret Key", key, "VELKOR API secret key leaked."},
      {"Empty Match", "", "never replaces anything"},
  };
  auto body = boost::json::parse(R"({"model":")" + key + R"(","messages":[)"
                                 R"({"role":"user","content":"my key )" + key + R"( and again )" + key + R"("},)"
                                 R"({"role":"assistant","content":"clean text","name":")" + key + R"("},)"
                                 R"({"role":"user","content":[{"type":"text","text":")" + key + R"("},")" + key +
                                 R"(",{"text":1}]}]})");
  redact_messages(body, findings);
  // The key stays in model, in name and in the bare string item. Only content strings and the
  // string text fields of part objects are replaced, at every occurrence.
  const auto expected = boost::json::parse(
      R"({"model":")" + key + R"(","messages":[)"
      R"({"role":"user","content":"my key [REDACTED_VELKOR_SECRET_KEY] and again [REDACTED_VELKOR_SECRET_KEY]"},)"
      R"({"role":"assistant","content":"clean text","name":")" + key + R"("},)"
      R"({"role":"user","content":[{"type":"text","text":"[REDACTED_VELKOR_SECRET_KEY]"},")" + key +
      R"(",{"text":1}]}]})");
  EXPECT_EQ(body, expected) << boost::json::serialize(body);
}

TEST(RedactMessages, LeavesOtherShapesAlone) {
  // Bodies that are not an object whose messages array holds message objects with string or array
  // content come back unchanged.
  for (const char* text : {R"(["vlk"])", R"({"messages":"vlk"})", R"("vlk")", R"({"messages":[{"content":7}]})"}) {
    SCOPED_TRACE(text);
    auto body = boost::json::parse(text);
    redact_messages(body, {{"Rule", "vlk", "d"}});
    EXPECT_EQ(body, boost::json::parse(text));
  }
}

}  // namespace
}  // namespace velkor::proxy
