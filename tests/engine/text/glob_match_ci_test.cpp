#include "engine/text/glob_match_ci.hpp"

#include <fnmatch.h>

#include <random>
#include <string>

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

TEST(GlobMatch, CaseKeptAndOneCharacterPerQuestionMark) {
  const GlobCase cases[] = {
      {"*.csv", "data.csv", true},
      {"*.CSV", "data.csv", false},
      {"?", "\xC3\xA9", true},
      {"??", "\xC3\xA9", false},
      {"a*b*c", "abxbc", true},
      {"", "", true},
      {"**", "", true},
      {"x?z", "xz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

// Only the last star is retried: many stars against a long name that fails at its
// end would otherwise try every way of spreading the name over them.
TEST(GlobMatchCi, ManyStarsOnALongNameEndQuickly) {
  std::string name;
  while (name.size() < 400) name += "a_";
  EXPECT_FALSE(glob_match_ci("*_*_*_*_*_*_*_*_*_*_*_*.csv", name));
  EXPECT_TRUE(glob_match_ci("*_*_*_*_*_*_*_*_*_*_*_*.csv", name + ".CSV"));
  EXPECT_FALSE(glob_match_ci("*a*a*a*a*a*a*a*a*a*a*a*b", std::string(500, 'a')));
}

// The C library's matcher (case folded, no escapes) agrees on random patterns and
// names over a small alphabet, where stars and "?" meet repeated letters.
TEST(GlobMatchCi, AgreesWithTheCLibrary) {
  std::mt19937 random(38);
  const std::string pattern_chars = "aAb_*?";
  const std::string name_chars = "aAbB_";
  auto draw = [&](const std::string& alphabet, std::size_t max) {
    std::string out(random() % (max + 1), ' ');
    for (char& c : out) c = alphabet[random() % alphabet.size()];
    return out;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string pattern = draw(pattern_chars, 8);
    const std::string name = draw(name_chars, 10);
    const bool expected = fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
    ASSERT_EQ(glob_match_ci(pattern, name), expected) << pattern << " vs " << name;
  }
}

}  // namespace
}  // namespace kx
