#include "src/http/http_response_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkor::http {
namespace {

TEST(ResponseHeadCollector, KeepsTheFinalHeadOnly) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    HeaderList headers;
    bool head_complete;
    std::string location;
  } cases[] = {
      {"plain", {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "a:  2 \r\n", "\r\n"}, {{"A", "1"}, {"a", "2"}}, true, ""},
      {"head not finished", {"HTTP/1.1 200 OK\r\n", "A: 1\r\n"}, {{"A", "1"}}, false, ""},
      {"redirect then answer",
       {"HTTP/1.1 301 Moved\r\n", "Location: /b\r\n", "\r\n", "HTTP/2 204\r\n", "x-b: 2\r\n", "\r\n"},
       {{"x-b", "2"}},
       true,
       ""},
      {"redirect", {"HTTP/1.1 302 Found\r\n", "location:  /b \r\n", "\r\n"}, {{"location", "/b"}}, true, "/b"},
      {"interim answer", {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "B: 1\r\n", "\r\n"},
       {{"B", "1"}}, true, ""},
      {"interim only", {"HTTP/1.1 103 Early Hints\r\n", "Link: x\r\n", "\r\n"}, {{"Link", "x"}}, false, ""},
      {"trailers ignored", {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n", "X-Trailer: t\r\n", "\r\n"},
       {{"A", "1"}}, true, ""},
      {"folded value", {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", " \t2\r\n", "\r\n"}, {{"A", "1 2"}}, true, ""},
      {"line without colon skipped", {"HTTP/1.1 200 OK\r\n", "junk\r\n", "Empty:\r\n", "\r\n"}, {{"Empty", ""}}, true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::ResponseHeadCollector collector;
    for (const std::string& line : c.lines) collector.on_line(line);
    EXPECT_EQ(collector.head_complete(), c.head_complete);
    EXPECT_EQ(collector.location(), c.location);
    EXPECT_EQ(collector.take_headers(), c.headers);
  }
}

}  // namespace
}  // namespace velkor::http
