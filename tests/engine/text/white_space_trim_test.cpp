#include "engine/text/white_space_trim.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace white_space_trim_test {

TEST(WhiteSpaceTrim, AsciiAndUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  plain text  ", "plain text"},
      {"\xC2\xA0value\xE3\x80\x80", "value"},                // no-break space, ideographic space
      {"value \xE2\x80\x83", "value"},                       // em space after an ASCII space
      {"\xE2\x80\x83 value", "value"},
      {"v\xC2\x85", "v"},                                    // next line (U+0085)
      {"\xC2\xA0 \xE2\x80\xA8", ""},                         // all white space, line separator last
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},                       // a letter before trailing white space
      {" \xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"a\x1C", "a\x1C"},                                    // information separators are not White_Space
      {"\xE2\x80\x8B" "a\xE2\x80\x8B", "\xE2\x80\x8B" "a\xE2\x80\x8B"},  // zero width space is not either
      {"abc \x85", "abc \x85"},                              // a lone continuation byte is no character
      {"abc\xE2\x80", "abc\xE2\x80"},                        // a truncated character at the end stays
      {" \xFF ", "\xFF"},
      {"\xE2\x80\xA8\xFF\xC2\xA0", "\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace kx
