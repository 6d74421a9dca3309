/*
 * Checks a function that wraps text in double quotes and escapes quotes, backslashes and control
 * characters, while other UTF-8 text passes through.
 */
#include "engine/text/debug_quoted.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace debug_quoted_test {

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The embedded NUL row needs its explicit length 3, since a view built from the bare literal
  // would end at the NUL.
  const Case cases[] = {
      {"", R"("")"},
      {"int", R"("int")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string_view("a\0b", 3), R"("a\0b")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"caff\xc3\xa8", "\"caff\xc3\xa8\""},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kx
