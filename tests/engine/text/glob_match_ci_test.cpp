#include "engine/text/glob_match_ci.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace glob_match_ci_test {

struct GlobCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(GlobMatchCi, Table) {
  const GlobCase cases[] = {
      {"*.CSV", "data.csv", true},
      {"DATA.csv", "data.CSV", true},
      {"a*b*c", "abxbc", true},
      {"a*b", "abc", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything", true},
      {"?", "\xC3\xA9", false},   // one two-byte character needs two "?"
      {"??", "\xC3\xA9", true},
      {"\xC3\x89", "\xC3\xA9", false},  // only ASCII letters fold
      {"[a].txt", "[a].txt", true},
      {"[a].txt", "a.txt", false},
      {"file?.log", "file1.log", true},
      {"file?.log", "file.log", false},
      {"*.txt", "notes.txt.bak", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match_ci(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
}  // namespace kx
