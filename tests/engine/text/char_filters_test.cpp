/*
 * Runs text filters over pairs of input and output through one shared helper. The filters differ
 * in what happens to a character they do not keep: the slug and file name filters put a substitute
 * in its place, the digit and white space filters drop it. The accent filter drops nothing and
 * swaps letters for their base letter.
 */
#include "engine/text/char_filters.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kx {
namespace char_filters_test {

struct Case {
  std::string in;
  std::string out;
};

// Takes a plain function pointer, so a filter must have exactly this signature.
void check(const char* name, std::string (*op)(std::string_view), std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(op(c.in), c.out) << name << " of \"" << c.in << "\"";
  }
}

// Substitutes are neither merged nor trimmed: two spaces become two dashes, and a final "!" leaves
// a trailing dash.
TEST(SlugChars, KeepsLettersAndDigitsOfAnyScript) {
  check("slug_chars", slug_chars,
        {
            {"Café 2024!", "Café-2024-"},
            {"a  b", "a--b"},
            {"Ærø_x", "Ærø-x"},
            {"日本 ٣½Ⅻ", "日本-٣½Ⅻ"},  // ½ and Ⅻ are numeric
            {"a\xff" "b", "a-b"},
            {"", ""},
        });
}

// The substitute here is an underscore, so "://" turns into three of them.
TEST(SanitizeFileChars, KeepsLettersDigitsAndDash) {
  check("sanitize_file_chars", sanitize_file_chars,
        {
            {"a  b", "a__b"},
            {"ftp://host:21/dir-1", "ftp___host_21_dir-1"},
            {"Ünïcode 1€", "Ünïcode_1_"},
        });
}

TEST(StripAccents, ReplacesOnlyTheTableLetters) {
  check("strip_accents", strip_accents,
        {
            {"Ærø Ça", "Ærø Ca"},
            {"ÀÁÂÃÄÅ ÇÈÉÊË ÌÍÎÏ Ñ ÒÓÔÕÖ ÙÚÛÜ", "AAAAAA CEEEE IIII N OOOOO UUUU"},
            {"àáâãäå çèéêë ìíîï ñ òóôõö ùúûü", "aaaaaa ceeee iiii n ooooo uuuu"},
            {"ÆÐ×ØÝÞßæð÷øýþÿ", "ÆÐ×ØÝÞßæð÷øýþÿ"},
            {"Ōō ŷ", "Ōō ŷ"},  // outside U+00C0..U+00FC
        });
}

// Arabic-Indic digits are dropped, so "٣-٤" keeps just its dash.
TEST(KeepDigits, AsciiDigitsAndDashesOnly) {
  check("keep_ascii_digits", keep_ascii_digits, {{"a1b2-3 ٣٤", "123"}, {"", ""}});
  check("keep_digits_and_dashes", keep_digits_and_dashes, {{"tel. 1-23 (x)", "1-23"}, {"٣-٤", "-"}});
}

TEST(StripWhitespace, RemovesUnicodeWhiteSpaceAnywhere) {
  check("strip_whitespace", strip_whitespace,
        {
            {" a\tb\nc\r\n", "abc"},
            {"1\u00A0000\u202F000", "1000000"},
            {"x\u3000y\u2028z\u0085\v\f", "xyz"},
            {"a\u200Bb", "a\u200Bb"},  // zero width space is not White_Space
            {"a\xff b", "a\xff" "b"},
        });
}

}  // namespace
}  // namespace kx
