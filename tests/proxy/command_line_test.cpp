/*
 * Tests the command-line front end. select_mode picks a Mode from the first argument after the
 * program name, matching it exactly and case-sensitively. usage_text is checked for its line
 * count, ending and fixed description columns. worker_count parses a thread count from optional
 * text.
 */
#include "src/proxy/command_line.hpp"

#include <gtest/gtest.h>

#include "src/proxy/runtime.hpp"

namespace velkor::proxy {
namespace {

// Only args[1] decides. A lone program name serves, later arguments are ignored, and a near match
// such as "CHECK", "-v" or "serve" falls back to Usage.
TEST(CommandLine, SelectsModeByExactFirstArgument) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
  } cases[] = {
      {{"velkor-proxy"}, Mode::Serve},
      {{"velkor-proxy", "-V"}, Mode::Version},
      {{"velkor-proxy", "--version", "extra"}, Mode::Version},
      {{"velkor-proxy", "check"}, Mode::Check},
      {{"velkor-proxy", "CHECK"}, Mode::Usage},
      {{"velkor-proxy", ""}, Mode::Usage},
      {{"velkor-proxy", "-v"}, Mode::Usage},
      {{"velkor-proxy", "--help"}, Mode::Usage},
      {{"velkor-proxy", "serve"}, Mode::Usage},
  };
  for (const auto& c : cases) {
    // Labels each case with its last argument, which is the program name in the first case.
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(select_mode(c.args), c.mode);
  }
}

TEST(CommandLine, UsageTextColumnsAndEnding) {
  const std::string text = usage_text();
  ASSERT_EQ(text.back(), '\n');
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits on '\n' only. Because the text ends with a newline, the empty piece after it is never
  // collected, so 16 newlines give exactly 16 lines.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[3], "  VELKOR_API_KEY=vlk_live_... velkor-proxy     Start the proxy");
  EXPECT_EQ(lines[4], "  velkor-proxy check \"<command>\"               Check a command before running it");
  for (int i : {3, 4, 5}) EXPECT_NE(lines[i][47], ' ') << i;  // descriptions start in column 48
  for (int i : {3, 4, 5}) EXPECT_EQ(lines[i][46], ' ') << i;
  for (int i : {11, 12, 13, 14, 15}) {
    EXPECT_NE(lines[i][20], ' ') << i;  // descriptions start in column 21
    EXPECT_EQ(lines[i][19], ' ') << i;
  }
  EXPECT_EQ(lines[14], "  VELKOR_CLOUD_URL  VELKOR API (default https://cloud.velkor.dev)");
  EXPECT_EQ(lines[15],
            "  OPENAI_UPSTREAM   Model API the chat proxy forwards to (default https://api.openai.com)");
}

// Only a plain positive decimal is accepted; zero, a sign, leading space, words and empty text
// give nullopt. An unset value still yields at least one worker.
TEST(Runtime, WorkerCount) {
  EXPECT_EQ(worker_count("4"), 4u);
  EXPECT_EQ(worker_count("0"), std::nullopt);
  EXPECT_EQ(worker_count("-2"), std::nullopt);
  EXPECT_EQ(worker_count(" 4"), std::nullopt);
  EXPECT_EQ(worker_count("four"), std::nullopt);
  EXPECT_EQ(worker_count(""), std::nullopt);
  EXPECT_GE(worker_count(std::nullopt).value_or(0), 1u);
}

}  // namespace
}  // namespace velkor::proxy
