/*
 * Runs the text functions by name and checks their results. Most tests hand a table of function
 * name, argument list and expected value to test::run_cases, while the width cap calls its
 * function directly because only the size of the result matters. The tables pin the lenient side
 * of these functions: missing, Null, surplus and wrongly typed arguments still give a value. The
 * tests share no data of their own, so a case can be added to any table without affecting another.
 */
#include <gtest/gtest.h>

#include "engine/expr/functions_text.hpp"
#include "function_table.hpp"

namespace kx {
namespace functions_text_test {

using test::FnCase;
using test::I;
using test::J;
using test::S;

// A missing argument gives the same empty text as Null, surplus arguments are ignored, and
// function names match in any letter case. Trimming also covers Unicode spaces such as U+00A0 and
// U+3000. Upper-casing can lengthen a text, as ß becomes SS, so "ßa" capitalizes to "SSa".
// title_case also trims the ends and reduces inner runs of spaces to one.
TEST(TextFunctions, TrimAndCase) {
  const FnCase cases[] = {
      {"trim", {Null{}}, S("")},
      {"trim", {}, S("")},
      {"trim", {I(5)}, S("5")},
      {"trim", {S(" \t a b \n")}, S("a b")},
      {"ltrim", {S("\u00A0 x ")}, S("x ")},
      {"rtrim", {S(" x \u3000")}, S(" x")},
      {"rtrim", {S("   ")}, S("")},
      {"upper", {S("straße")}, S("STRASSE")},
      {"UPPER", {S("abc")}, S("ABC")},
      {"Upper", {S("a"), S("b")}, S("A")},
      {"lower", {S("ÀÉ")}, S("àé")},
      {"capitalize", {S("hELLO wORLD")}, S("Hello world")},
      {"capitalize", {S("ßa")}, S("SSa")},
      {"capitalize", {S("")}, S("")},
      {"title_case", {S("  hELLO   wORLD ")}, S("Hello World")},
      {"title_case", {S("")}, S("")},
  };
  test::run_cases(cases);
}

// Lengths and positions count characters, not bytes: "héllo" has length 5 although é takes two
// bytes in UTF-8. For JSON, length counts elements or members; other values are measured by their
// text, so -12 has length 3.
TEST(TextFunctions, LengthLeftRightSubstring) {
  // For left and right, a count that is negative, Null, missing or not a number acts as 0, and 1.5
  // acts as 1. In substring a negative start is raised to 0 before the length applies, so start -3
  // with length 2 gives "ab". A length that is no number acts as if it were missing. A length of
  // -1 does not simply mean "to the end": it gives the whole text from start 0 but an empty text
  // from start 3.
  const FnCase cases[] = {
      {"length", {S("héllo")}, I(5)},
      {"len", {Null{}}, I(0)},
      {"length", {J("[1, 2, 3]")}, I(3)},
      {"length", {J(R"({"a": 1, "b": 2})")}, I(2)},
      {"length", {I(-12)}, I(3)},
      {"left", {S("abcdef"), I(3)}, S("abc")},
      {"left", {S("abcdef"), I(0)}, S("")},
      {"left", {S("abcdef"), I(-1)}, S("")},
      {"left", {S("abcdef"), Null{}}, S("")},
      {"left", {S("abcdef"), S("x")}, S("")},
      {"left", {S("abcdef")}, S("")},
      {"left", {S("héllo"), I(2)}, S("hé")},
      {"right", {S("abcdef"), I(2)}, S("ef")},
      {"right", {S("abcdef"), I(10)}, S("abcdef")},
      {"right", {S("abcdef"), 1.5}, S("f")},
      {"right", {S("abcdef"), S("x")}, S("")},
      {"right", {S("héllo"), I(4)}, S("éllo")},
      {"substring", {S("abcdef"), I(2)}, S("cdef")},
      {"substr", {S("abcdef"), I(2), I(2)}, S("cd")},
      {"substring", {S("abcdef"), I(0), I(-1)}, S("abcdef")},
      {"substring", {S("abcdef"), I(3), I(-1)}, S("")},
      {"substring", {S("abcdef"), I(10)}, S("")},
      {"substring", {S("abcdef"), I(-3), I(2)}, S("ab")},
      {"substring", {S("abcdef"), I(4), I(100)}, S("ef")},
      {"substring", {S("abcdef"), I(1), S("x")}, S("bcdef")},
      {"substring", {S("héllo"), I(1), I(3)}, S("éll")},
  };
  test::run_cases(cases);
}

// The width is the total length in characters, and a text already that long comes back uncut. Only
// the first character of a longer pad text is used, so "xy" fills "7" to "xx7". A missing, Null or
// empty pad text means a space.
TEST(TextFunctions, Padding) {
  const FnCase cases[] = {
      {"pad_left", {S("7"), I(3), S("0")}, S("007")},
      {"lpad", {S("7"), I(3), S("xy")}, S("xx7")},
      {"pad_left", {S("7"), I(1), S("0")}, S("7")},
      {"pad_left", {S("abc"), I(2)}, S("abc")},
      {"pad_right", {S("ab"), I(4)}, S("ab  ")},
      {"rpad", {S("ab"), I(4), Null{}}, S("ab  ")},
      {"pad_right", {S("ab"), I(4), S("")}, S("ab  ")},
      {"pad_left", {S("é"), I(3), S("ñ")}, S("ññé")},
      {"pad_left", {S("x"), I(-5), S("0")}, S("x")},
  };
  test::run_cases(cases);
}

TEST(TextFunctions, HugePadWidthIsCapped) {
  // Without the cap, a width of 2^40 would ask for about a terabyte of padding. Text and pad are
  // both one-byte characters, so the byte size compared below equals the number of characters.
  const Value v = test::call("pad_left", {S("x"), I(std::int64_t{1} << 40), S("0")});
  EXPECT_EQ(std::get<std::string>(v).size(), static_cast<std::size_t>(kMaxPadWidth));
}

TEST(TextFunctions, ReplaceConcatContains) {
  // An empty search text inserts the replacement before each character and at the end, never
  // inside é. Matches are taken from the left without overlap, so "aaa" becomes "ba". concat
  // treats Null as empty text, while concat_ws drops Null values together with their separator. On
  // a JSON array, contains compares elements by value, so 1 is found in [1.0], and a missing
  // second argument finds null; on other values it searches the text.
  const FnCase cases[] = {
      {"replace", {S("a.b.c"), S("."), S("-")}, S("a-b-c")},
      {"replace", {S("a.b.c"), S(""), S("-")}, S("-a-.-b-.-c-")},
      {"replace", {S("aaa"), S("aa"), S("b")}, S("ba")},
      {"replace", {S("é"), S(""), S("|")}, S("|é|")},
      {"replace", {S("abc"), S("b")}, S("ac")},
      {"concat", {S("a"), Null{}, I(1)}, S("a1")},
      {"concat", {}, S("")},
      {"concat_ws", {S(","), S("a"), Null{}, S("b")}, S("a,b")},
      {"concat_ws", {}, S("")},
      {"concat_ws", {Null{}, S("a"), S("b")}, S("ab")},
      {"contains", {S("hello"), S("ell")}, true},
      {"contains", {S("hello"), S("")}, true},
      {"contains", {S("hello"), S("xyz")}, false},
      {"contains", {J(R"([1, "x"])"), I(1)}, true},
      {"contains", {J("[1.0]"), I(1)}, true},
      {"contains", {J("[null]")}, true},
      {"contains", {J("[2, 3]"), I(1)}, false},
      {"contains", {I(12345), I(34)}, true},
      {"starts_with", {S("hello"), S("he")}, true},
      {"starts_with", {S("hello"), S("")}, true},
      {"starts_with", {S("hello"), S("lo")}, false},
      {"ends_with", {S("hello"), S("lo")}, true},
      {"ends_with", {S("hello"), S("")}, true},
      {"ends_with", {S("hello"), S("he")}, false},
  };
  test::run_cases(cases);
}

TEST(TextFunctions, IndexOfAndSplit) {
  // index_of returns a character position counted from the start of the whole text, even when a
  // start position is given; an empty search text returns that start, here 5 in a text of 3. The
  // third argument of split picks one part, counting from the end when negative: of "a", "", "b",
  // index -1 is "b". An index out of range or an explicit Null gives Null, whereas leaving it out
  // returns the whole list.
  const FnCase cases[] = {
      {"index_of", {S("héllo"), S("l")}, I(2)},
      {"index_of", {S("héllo"), S("l"), I(3)}, I(3)},
      {"index_of", {S("héllo"), S("l"), I(4)}, I(-1)},
      {"index_of", {S("abc"), S("z")}, I(-1)},
      {"index_of", {S("abc"), S(""), I(5)}, I(5)},
      {"index_of", {S("abc"), S("a"), I(-2)}, I(0)},
      {"index_of", {S("abcabc"), S("c"), S("3")}, I(5)},
      {"split", {S("a,,b"), S(",")}, J(R"(["a", "", "b"])")},
      {"split", {S("a,,b"), S(","), I(-1)}, S("b")},
      {"split", {S("a,,b"), S(","), I(1)}, S("")},
      {"split", {S("a,,b"), S(","), I(3)}, Null{}},
      {"split", {S("a,,b"), S(","), I(-4)}, Null{}},
      {"split", {S("a,,b"), S(","), Null{}}, Null{}},
      {"split", {S("abc"), S("")}, J(R"(["a", "b", "c"])")},
      {"split", {S(""), S("")}, J("[]")},
      {"split", {S(",a,"), S(",")}, J(R"(["", "a", ""])")},
      {"split", {S("abc"), S("x")}, J(R"(["abc"])")},
  };
  test::run_cases(cases);
}

TEST(TextFunctions, AccentsAndSlugs) {
  // Accent removal covers only some letters: Ø, ß, Æ and even ÿ stay as they are, so it is not a
  // full Unicode decomposition. A slug is lower-cased, each run of other characters, underscores
  // included, becomes one hyphen, and none is left at the ends. ß survives in a slug because
  // letters outside ASCII are kept.
  const FnCase cases[] = {
      {"remove_accents", {S("Crème Brûlée")}, S("Creme Brulee")},
      {"remove_accents", {S("Øre ßÿÆ")}, S("Øre ßÿÆ")},
      {"remove_accents", {S("ÀÇÑÜàçñü")}, S("ACNUacnu")},
      {"to_slug", {S("  Héllo, World!! ")}, S("hello-world")},
      {"to_slug", {S("---")}, S("")},
      {"to_slug", {Null{}}, S("")},
      {"to_slug", {I(42)}, S("42")},
      {"to_slug", {S("Ärger_über 2 Straßen")}, S("arger-uber-2-straßen")},
  };
  test::run_cases(cases);
}

}  // namespace
}  // namespace kx
