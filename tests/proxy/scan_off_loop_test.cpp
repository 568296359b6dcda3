#include "src/proxy/scan_off_loop.hpp"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <string>

#include "src/json/json.hpp"
#include "src/server/http_router.hpp"
#include "src/proxy/chat_messages.hpp"
#include "tests/server/http_test_support.hpp"

namespace velkor::proxy {
namespace {

// In place and on the compute pool give the same result, on either side of each threshold.
TEST(OffLoop, SameResultInPlaceAndOnThePool) {
  const std::string key = "AKIA" + std::string("QWERTYUIOPASDFGH");
  struct Case {
    std::string label;
    std::size_t bytes;
  } cases[] = {
      {"small", 1000},
      {"just under the scan threshold", kOffLoopScanBytes - 1},
      {"at the scan threshold", kOffLoopScanBytes},
      {"at the write threshold", server::kOffLoopReadBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = "deploy with " + key + " today. ";
    text.resize(c.bytes, 'x');
    const auto expected = security::scan_hardened(model::ContentKind::Prompt, text, {});
    const auto scan = server::test::run_sync(scan_off_loop(model::ContentKind::Prompt, text, {}));
    EXPECT_FALSE(scan.clean);
    EXPECT_EQ(scan.findings, expected.findings);

    boost::json::object body;
    body["z"] = text;
    body["a"] = 1;
    const boost::json::value value(std::move(body));
    EXPECT_EQ(server::test::run_sync(write_sorted_off_loop(value, text.size())), json::write_sorted(value));

    // The prompt of a chat body whose two messages hold `text` in all: the collected text with its
    // line feeds counts toward the threshold.
    const std::size_t half = c.bytes / 2;
    const boost::json::value chat = boost::json::parse(R"({"messages":[{"content":")" + text.substr(0, half) +
                                                       R"("},{"content":")" + text.substr(half) + R"("}]})");
    const std::string prompt = collect_prompt_text(chat);
    const auto prompt_expected = security::scan_hardened(model::ContentKind::Prompt, prompt, {});
    const PromptScan scanned = server::test::run_sync(scan_prompt_off_loop(chat, {}));
    EXPECT_EQ(scanned.prompt, prompt);
    EXPECT_FALSE(scanned.scan.clean);
    EXPECT_EQ(scanned.scan.findings, prompt_expected.findings);
  }
}

}  // namespace
}  // namespace velkor::proxy
