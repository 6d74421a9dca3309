/*
 * Checks LIKE matching, regex matching, extraction and replacement, and the pattern rewriting and
 * caching beneath them. Most tests run tables of calls through test::run_cases; the translation
 * test calls translate_unicode_pattern directly, and the cache test watches cached_regex_count
 * while it issues many distinct patterns.
 */
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <string>

#include "engine/expr/functions_pattern.hpp"
#include "engine/expr/regex_translate.hpp"
#include "engine/values/regex_cache.hpp"
#include "function_table.hpp"

namespace kx {
namespace functions_pattern_test {

using test::FnCase;
using test::S;

// The pattern must cover the whole text, so "ab" does not match "abc". A backslash makes %, _ or
// another backslash literal; before any other character, as in a\b, or at the end of the pattern
// it stands for itself. Regex signs such as . and ( have no special meaning, and % also crosses
// line breaks.
TEST(PatternFunctions, LikeWildcardsAndEscapes) {
  const FnCase cases[] = {
      {"like", {S("abc"), S("a%")}, true},
      {"like", {S("abc"), S("a_c")}, true},
      {"like", {S("abc"), S("ab")}, false},
      {"like", {S("ABC"), S("a%")}, false},
      {"like", {S("50%"), S("50\\%")}, true},
      {"like", {S("500"), S("50\\%")}, false},
      {"like", {S("a_b"), S("a\\_b")}, true},
      {"like", {S("axb"), S("a\\_b")}, false},
      {"like", {S("a\\b"), S("a\\\\b")}, true},
      {"like", {S("a\\b"), S("a\\b")}, true},
      {"like", {S("ab\\"), S("ab\\")}, true},
      {"like", {S("a.c"), S("a.c")}, true},
      {"like", {S("abc"), S("a.c")}, false},
      {"like", {S("(x)+"), S("(x)+")}, true},
      {"like", {S("line1\nline2"), S("%")}, true},
      {"like", {S("é"), S("_")}, true},
      {"like", {S(""), S("%")}, true},
      {"like", {Null{}, S("%")}, Null{}},
      {"like", {S("a"), Null{}}, Null{}},
      {"like", {S("a")}, Null{}},
  };
  test::run_cases(cases);
}

// Matching searches anywhere in the text unless the pattern has anchors, and a pattern that does
// not compile gives Null. Extraction returns the first group, or the whole match when there is no
// group or it took no part: (x)?b on "ab" yields "b".
TEST(PatternFunctions, RegexMatchAndExtract) {
  const FnCase cases[] = {
      {"regex_match", {S("order 123"), S("\\d+")}, true},
      {"regex_match", {S("x"), S("^\\d+$")}, false},
      {"regex_match", {S("x"), S("(")}, Null{}},
      {"regex_match", {S("ABC"), S("(?i)abc")}, true},
      {"regex_match", {S("a\nb"), S("(?s)a.b")}, true},
      // Unicode classes: digits of other scripts, letters with accents, wide spaces.
      {"regex_match", {S("٣"), S("^\\d$")}, true},
      {"regex_match", {S("é"), S("^\\w$")}, true},
      {"regex_match", {S("é"), S("^\\W$")}, false},
      {"regex_match", {S("\u00A0"), S("^\\s$")}, true},
      {"regex_match", {S("x"), S("^\\S$")}, true},
      {"regex_match", {S("é1"), S("^[\\w]+$")}, true},
      {"regex_match", {S("\\d"), S("^\\\\d$")}, true},
      {"regex_match", {S("]"), S("^[]]$")}, true},
      {"regex_match", {S("a"), S("^[[:alpha:]]$")}, true},
      {"regex_extract", {S("id=42;"), S("id=(\\d+)")}, S("42")},
      {"regex_extract", {S("id=42"), S("\\d+")}, S("42")},
      {"regex_extract", {S("abc"), S("\\d")}, Null{}},
      {"regex_extract", {S("ab"), S("(x)?b")}, S("b")},
      {"regex_extract", {S("k=v"), S("(?<key>\\w+)=")}, S("k")},
      {"regex_extract", {S("abc"), S("[")}, Null{}},
  };
  test::run_cases(cases);
}

// An unknown or unmatched group expands to nothing, while a lone $ or an unclosed ${1 stays
// literal. An empty match directly after another match is skipped: a* on "baaac" matches before b,
// over aaa and at the end, giving "-b-c-" and not "-b--c-". Empty matches step by whole
// characters, so é is never split.
TEST(PatternFunctions, ReplaceRegexExpandsGroups) {
  const FnCase cases[] = {
      {"replace_regex", {S("2024-03-05"), S("(\\d+)-(\\d+)-(\\d+)"), S("$3/$2/$1")}, S("05/03/2024")},
      {"replace_regex", {S("a.b"), S("\\."), S("$$")}, S("a$b")},
      {"replace_regex", {S("abc"), S("["), S("x")}, Null{}},
      {"replace_regex", {S("k=v"), S("(?<key>\\w)=(?P<val>\\w)"), S("${val}=${key}")}, S("v=k")},
      {"replace_regex", {S("ab"), S("(a)"), S("${1}x")}, S("axb")},
      // "$1x" names a group "1x", which does not exist.
      {"replace_regex", {S("ab"), S("(a)"), S("$1x")}, S("b")},
      {"replace_regex", {S("ab"), S("(a)"), S("$9")}, S("b")},
      {"replace_regex", {S("ab"), S("(a)"), S("$")}, S("$b")},
      {"replace_regex", {S("ab"), S("(a)"), S("${1")}, S("${1b")},
      {"replace_regex", {S("ab"), S("(x)?a"), S("[$1]")}, S("[]b")},
      {"replace_regex", {S("abc"), S("x*"), S("-")}, S("-a-b-c-")},
      {"replace_regex", {S("baaac"), S("a*"), S("-")}, S("-b-c-")},
      {"replace_regex", {S("héllo"), S(""), S("|")}, S("|h|é|l|l|o|")},
      {"replace_regex", {S("aaa"), S("a"), S("b")}, S("bbb")},
      {"replace_regex", {S("xyz"), S("a")}, S("xyz")},
  };
  test::run_cases(cases);
}

// Only a class escape that is really active may be rewritten. An escaped backslash followed by d,
// and text between \Q and \E, must come through untouched, or literal text would turn into a digit
// class.
TEST(PatternTranslation, RewritesUnicodeClassesAndNamedGroups) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc", "abc"},
      {"\\d", "\\p{Nd}"},
      {"[\\d-]", "[\\p{Nd}-]"},
      {"\\D", "\\P{Nd}"},
      {"(?<y>x)", "(?P<y>x)"},
      {"(?P<y>x)", "(?P<y>x)"},
      {"\\\\d", "\\\\d"},
      {"\\Q\\d\\E\\d", "\\Q\\d\\E\\p{Nd}"},
      {"[\\W]", "[\\W]"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_unicode_pattern(c.in), c.out) << c.in;
}

TEST(PatternFunctions, CacheEmptiesWhenFullWithoutChangingResults) {
  // Each round uses a new pattern, so no call can be answered from an entry made by an earlier
  // round.
  for (int i = 0; i < 260; ++i) {
    const std::string pattern = "^p" + std::to_string(i) + "$";
    Value got = test::call("regex_match", {S(("p" + std::to_string(i)).c_str()), Value(pattern)});
    test::expect_same_value(got, true);
    // The count is read through a global function and may include patterns from other tests, so
    // only the upper bound is checked, after every call.
    EXPECT_LE(cached_regex_count(), kRegexCacheLimit);
  }
  // The first pattern is asked again after 259 others; its answer must be the same whether its
  // entry is still held or has to be compiled again.
  test::expect_same_value(test::call("regex_match", {S("p0"), S("^p0$")}), true);
}

}  // namespace
}  // namespace kx
