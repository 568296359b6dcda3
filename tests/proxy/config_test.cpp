/*
 * Tests the parsers that turn environment text into proxy settings: port, bind address, API key
 * and cloud base URL. It also tests the text form of a listen endpoint, pinning each with exact
 * inputs and outputs.
 */
#include "src/proxy/config.hpp"

#include <gtest/gtest.h>

namespace velkor::proxy {
namespace {

// One optional '+' followed by ASCII digits is accepted, leading zeros included, up to 65535. A
// space on either side, a second sign, a letter, non-ASCII bytes or a digit run too large for a
// port is refused.
TEST(ParsePort, Grammar) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"8081", 8081}, {"+8081", 8081},         {"08081", 8081},        {"0", 0},
      {"65535", 65535}, {"65536", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt}, {"++1", std::nullopt}, {"8081 ", std::nullopt}, {" 8081", std::nullopt},
      {"80a", std::nullopt}, {"99999999999999999999", std::nullopt}, {"\xD9\xA1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_port(c.text), c.port);
  }
}

TEST(ParseBindAddress, TrimsAndFallsBackToLoopback) {
  struct Case {
    std::optional<std::string> value;
    const char* address;
  } cases[] = {
      {std::nullopt, "127.0.0.1"},    {" ::1 ", "::1"},        {"\u00A0::1\n", "::1"},
      {"localhost", "127.0.0.1"},     {"0.0.0.0", "0.0.0.0"},  {"[::1]", "127.0.0.1"},
      {"fe80::1%lo", "127.0.0.1"},    {"", "127.0.0.1"},       {"10.0.0.256", "127.0.0.1"},
      {"192.168.1.7", "192.168.1.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(parse_bind_address(c.value).to_string(), c.address);
  }
}

// IPv6 hosts are bracketed so the colon before the port stays unambiguous. Port 0 is printed as
// given.
TEST(ListenAddressText, BracketsIpv6) {
  using boost::asio::ip::make_address;
  EXPECT_EQ(listen_address_text({make_address("::1"), 8081}), "[::1]:8081");
  EXPECT_EQ(listen_address_text({make_address("127.0.0.1"), 0}), "127.0.0.1:0");
}

TEST(ParseApiKey, TrimsAndRefusesBlank) {
  EXPECT_EQ(parse_api_key(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_api_key("   "), std::nullopt);
  EXPECT_EQ(parse_api_key("\u3000\n"), std::nullopt);
  EXPECT_EQ(parse_api_key(" vlk_live_abc\n"), "vlk_live_abc");
}

// Only trailing slashes are removed, all of them, so "//" becomes empty. Surrounding spaces are
// kept, and an unset value gives the default.
TEST(ParseCloudUrl, StripsEveryTrailingSlashOnly) {
  EXPECT_EQ(parse_cloud_url(std::nullopt), "https://cloud.velkor.dev");
  EXPECT_EQ(parse_cloud_url("http://127.0.0.1:9/"), "http://127.0.0.1:9");
  EXPECT_EQ(parse_cloud_url("http://h//"), "http://h");
  EXPECT_EQ(parse_cloud_url("//"), "");
  EXPECT_EQ(parse_cloud_url(" http://h/x "), " http://h/x ");
}

}  // namespace
}  // namespace velkor::proxy
