// A node URL joined to its resource's base URL.
#include "connect/http/url_parts.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace url_parts_test {

TEST(JoinBaseUrl, RelativeUrlsGoUnderTheBase) {
  struct Case {
    const char* base;
    const char* url;
    const char* joined;
  } cases[] = {
      {"https://h/v1", "/items", "https://h/v1/items"},
      {"https://h/v1/", "items", "https://h/v1/items"},
      {"https://h/v1//", "//items?x=1", "https://h/v1/items?x=1"},
      {"https://h/v1", "?page=2", "https://h/v1?page=2"},
      {"https://h/v1", "", "https://h/v1"},
      {"https://h/v1", "http://other/x", "http://other/x"},
      {"https://h/v1", "HTTPS://other", "HTTPS://other"},
      {"https://h/v1", "a/b://c", "https://h/v1/a/b://c"},
      {"", "/items", "/items"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_base_url(c.base, c.url), c.joined) << c.base << " + " << c.url;
}

}  // namespace url_parts_test
}  // namespace kx
