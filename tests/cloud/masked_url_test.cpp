#include "src/cloud/masked_url.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace velkor::cloud {
namespace {

TEST(MaskedUrl, HidesThePasswordAndNothingElse) {
  struct Case {
    std::string_view url;
    std::string_view shown;
  };
  const Case cases[] = {
      {"https://user:s3cret@cloud.test", "https://user:***@cloud.test"},
      {"http://user:s3cret@127.0.0.1:9000/base?x=1#f", "http://user:***@127.0.0.1:9000/base?x=1#f"},
      {"https://:s3cret@cloud.test", "https://:***@cloud.test"},
      {"https://user:@cloud.test", "https://user:***@cloud.test"},
      {"https://user:pa:ss@w@rd@cloud.test/p@th", "https://user:***@cloud.test/p@th"},  // last "@" of the authority
      {"https://user:pa ss@cloud.test", "https://user:***@cloud.test"},  // no parser accepts it; still masked
      {"HTTPS:///user:s3cret@cloud.test", "HTTPS:///user:***@cloud.test"},
      {"user:s3cret@cloud.test", "user:***@cloud.test"},  // no scheme
      // Nothing to hide:
      {"https://cloud.velkor.dev", "https://cloud.velkor.dev"},
      {"https://user@cloud.test:8443", "https://user@cloud.test:8443"},
      {"http://cloud.test:8080/a:b@c", "http://cloud.test:8080/a:b@c"},
      {"http://cloud.test?u=a:b@c", "http://cloud.test?u=a:b@c"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(masked_url(c.url), c.shown);
  }
}

TEST(MaskedUrl, MasksTheUrlWhereverAFailureTextNamesIt) {
  const std::string url = "http://u:p q@cloud.test";  // no parser accepts it, so the client shows it as given
  EXPECT_EQ(mask_url_in("request to http://u:p q@cloud.test/x failed: invalid URL (http://u:p q@cloud.test)", url),
            "request to http://u:***@cloud.test/x failed: invalid URL (http://u:***@cloud.test)");
  EXPECT_EQ(mask_url_in("request to http://cloud.test failed", "http://cloud.test"),
            "request to http://cloud.test failed");
  EXPECT_EQ(mask_url_in("no URL here", ""), "no URL here");
}

}  // namespace
}  // namespace velkor::cloud
