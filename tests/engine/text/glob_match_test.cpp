// Case-sensitive wildcard matching by Unicode character.
#include <gtest/gtest.h>

#include "engine/text/glob_match.hpp"

namespace kx {
namespace glob_match_test {

// The whole name has to match. A star may stand for nothing or for several characters: in "a*b*c"
// against "abxbc" the first star is empty and the second takes "xb".
TEST(GlobMatch, Cases) {
  // Brackets are plain text rather than a character set, so "[a].txt" matches itself and not
  // "a.txt".
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.CSV", "data.csv", false},
      {"*.csv", "a.csv", true},
      {"*.csv", "A.CSV", false},
      {"*.csv", "a.csv.bak", false},
      {"data_?.csv", "data_1.csv", true},
      {"data_?.csv", "data_10.csv", false},
      {"?", "\xC3\xA9", true},  // one two-byte character
      {"??", "\xC3\xA9", false},
      {"a*b*c", "abxbc", true},
      {"a*b", "abc", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"**", "anything", true},
      {"[a].txt", "[a].txt", true},
      {"[a].txt", "a.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(glob_match(c.pattern, c.name), c.match);
  }
}

}  // namespace glob_match_test
}  // namespace kx
