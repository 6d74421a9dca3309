/*
 * Checks that text is cut, built and measured in characters rather than bytes, including zero
 * limits and empty text.
 */
#include "engine/text/char_count.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace char_count_test {

TEST(TakeChars, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string taken;
  };
  // A limit past the end returns the whole text. A stray byte counts as one character and is kept
  // unrepaired, so one character of \xff\xfe x is just \xff.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 0, ""},
      {"éàü", 2, "éà"},
      {"a😀b", 2, "a😀"},
      {"\xff\xfe" "x", 1, "\xff"},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(take_chars(c.text, c.n), c.taken) << c.text << " " << c.n;
  }
}

TEST(RepeatChar, RepeatsOneCharacter) {
  EXPECT_EQ(repeat_char(0, U'x'), "");
  EXPECT_EQ(repeat_char(3, U'0'), "000");
  EXPECT_EQ(repeat_char(2, U'é'), "éé");
  // U+D800 is a surrogate with no UTF-8 form, so U+FFFD is written in its place.
  EXPECT_EQ(repeat_char(1, char32_t{0xD800}), "\uFFFD");
}

TEST(CharCount, LimitsCountScalarValues) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool at_most;
    bool at_least;
  };
  // Both answers are true just when the count equals the limit: "ééé" against 3 gives true twice,
  // against 4 only at_most holds.
  const Case cases[] = {
      {"", 0, true, true},
      {"", 1, true, false},
      {"abc", 3, true, true},
      {"abc", 2, false, true},
      {"abc", 4, true, false},
      {"ééé", 3, true, true},  // 6 bytes
      {"ééé", 4, true, false},
      {"😀😀", 2, true, true},  // 8 bytes
      {"😀😀", 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.limit));
    EXPECT_EQ(char_count_at_most(c.text, c.limit), c.at_most);
    EXPECT_EQ(char_count_at_least(c.text, c.limit), c.at_least);
  }
}

}  // namespace
}  // namespace kx
