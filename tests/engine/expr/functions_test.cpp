/*
 * Checks the built-in functions by name, the catalogue that lists them, and sum_values with its
 * overflow counting. Most tests are tables that run_table sends through run and call_builtin, and
 * expect_value then compares kind and content strictly. The remaining tests look at effects beyond
 * the result: the line written to stderr for an unknown name, and the growth of the global
 * overflow counter. That counter is shared by the whole process, so tests compare readings taken
 * before and after a call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "engine/expr/arith_overflow.hpp"
#include "engine/expr/functions.hpp"
#include "engine/values/value_text.hpp"
#include "expr_builders.hpp"

namespace kx {
namespace functions_test {

using test::dec;
using test::json_value;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
const double kNaN = std::nan("");

// Compares two values more strictly than by text alone. The kind must agree first, because Int 1
// and the string "1" have the same text, and a function that returns the wrong kind has to fail.
void expect_value(const Value& got, const Value& want) {
  // A failed ASSERT returns from this helper only, so std::get below cannot throw on a wrong kind
  // and the caller's table goes on with its next row.
  ASSERT_EQ(value_kind(got), value_kind(want)) << value_to_text(got);
  if (auto* d = std::get_if<double>(&want)) {
    double g = std::get<double>(got);
    // NaN is unequal to itself, so EXPECT_EQ would fail even for a correct NaN result.
    if (std::isnan(*d)) {
      EXPECT_TRUE(std::isnan(g));
    } else {
      EXPECT_EQ(g, *d);
      // 0.0 == -0.0 holds, so the sign needs its own check; rounding -1234.0 to -400 digits must
      // give -0.0.
      EXPECT_EQ(std::signbit(g), std::signbit(*d));
    }
    return;
  }
  if (auto* j = std::get_if<Json>(&want)) {
    // Comparing the serialised text makes the order of keys count, which the keys and merge rows
    // depend on.
    EXPECT_EQ(std::get<Json>(got).dump(), j->dump());
    return;
  }
  EXPECT_EQ(value_to_text(got), value_to_text(want));
}

// Takes the vector by value so that a test can write a braced argument list, which then lives
// until call_builtin has returned.
Value run(std::string_view name, std::vector<Value> args) { return call_builtin(name, args); }

struct FnCase {
  const char* name;
  std::vector<Value> args;
  Value want;
};

// Runs each row on its own. The trace holds the name and the arguments as text, for example "abs
// -5", because a failure inside expect_value would otherwise not say which row it came from.
void run_table(std::span<const FnCase> cases) {
  for (const auto& c : cases) {
    std::string trace = c.name;
    for (const auto& a : c.args) trace += " " + value_to_text(a);
    // The trace lasts until the end of this loop pass, so a failure reports its own row only.
    SCOPED_TRACE(trace);
    expect_value(run(c.name, c.args), c.want);
  }
}

// The kind of the result is part of each expectation: abs keeps Int but turns a Decimal into a
// double, and negate turns Int 3 into -3.0. Rounding goes half away from zero and stays Decimal
// for small digit counts, while 30 digits fall back to double. Clamp applies the lower bound and
// then the upper, so clamp(5, 10, 0) goes 5, 10, 0. An unreadable argument counts as 0 in abs and
// power but gives Null in ceil and sqrt.
TEST(NumberFunctions, Table) {
  const FnCase cases[] = {
      {"abs", {std::int64_t{-5}}, std::int64_t{5}},
      {"abs", {-2.5}, 2.5},
      {"abs", {std::string("-3")}, 3.0},
      {"abs", {Null{}}, 0.0},
      {"abs", {std::string("x")}, 0.0},
      {"abs", {}, 0.0},
      {"abs", {dec("-1.50")}, 1.5},
      {"ceil", {1.2}, std::int64_t{2}},
      {"floor", {-1.2}, std::int64_t{-2}},
      {"ceil", {true}, std::int64_t{1}},
      {"ceil", {kNaN}, std::int64_t{0}},
      {"ceil", {std::string("abc")}, Null{}},
      {"round", {dec("2.345"), std::int64_t{2}}, dec("2.35")},
      {"round", {dec("-2.345"), std::int64_t{2}}, dec("-2.35")},
      {"round", {dec("1.5"), std::int64_t{3}}, dec("1.5")},
      {"round", {dec("2.5")}, dec("3")},
      {"round", {2.5}, 3.0},
      {"round", {-2.5}, -3.0},
      {"round", {std::int64_t{1234}, std::int64_t{-2}}, 1200.0},
      {"round", {dec("2.345"), std::int64_t{30}}, 2.345},
      {"round", {std::string("x")}, Null{}},
      {"round", {1.25, std::string("x")}, 1.0},
      // A scaled value beyond the double range leaves the number unchanged.
      {"round", {1.5, std::int64_t{400}}, 1.5},
      {"round", {1e300, std::int64_t{10}}, 1e300},
      // A digits count outside 32 bits saturates instead of wrapping to 2.
      {"round", {1.23456, std::int64_t{4294967298}}, 1.23456},
      {"round", {1234.0, std::int64_t{-4294967298}}, 0.0},
      {"round", {-1234.0, std::int64_t{-400}}, -0.0},
      {"sqrt", {std::int64_t{9}}, 3.0},
      {"sqrt", {std::int64_t{-1}}, kNaN},
      {"sqrt", {Null{}}, Null{}},
      {"power", {std::int64_t{2}, std::int64_t{10}}, 1024.0},
      {"pow", {std::int64_t{2}}, 1.0},
      {"power", {std::string("x"), std::int64_t{2}}, 0.0},
      {"log", {std::int64_t{1}}, 0.0},
      {"ln", {std::int64_t{0}}, Null{}},
      {"log", {std::int64_t{-1}}, Null{}},
      {"log", {true}, Null{}},
      {"log10", {std::int64_t{1000}}, 3.0},
      {"sign", {-0.0}, std::int64_t{0}},
      {"sign", {std::string("7")}, std::int64_t{1}},
      {"sign", {-3.0}, std::int64_t{-1}},
      {"sign", {true}, Null{}},
      {"negate", {std::int64_t{3}}, -3.0},
      {"negate", {Null{}}, Null{}},
      {"clamp", {std::int64_t{15}, std::int64_t{0}, std::int64_t{10}}, 10.0},
      {"clamp", {std::int64_t{5}, std::int64_t{10}, std::int64_t{0}}, 0.0},
      {"clamp", {kNaN, std::int64_t{0}, std::int64_t{10}}, 0.0},
      {"clamp", {std::int64_t{5}, std::int64_t{0}}, Null{}},
  };
  run_table(cases);
}

// A single list argument is unpacked into candidates, while two lists are compared as whole
// values. Nulls are skipped. On a tie min keeps the first candidate and max takes the last, which
// shows in the kind: of 1 and 1.0, min returns the Int and max the double.
TEST(NumberFunctions, MinMaxTable) {
  const FnCase cases[] = {
      {"min", {std::int64_t{3}, Null{}, std::int64_t{1}}, std::int64_t{1}},
      {"max", {std::string("b"), std::string("a")}, std::string("b")},
      {"min", {json_value("[5, 2, 9]")}, std::int64_t{2}},
      {"max", {json_value("[1]"), json_value("[2]")}, json_value("[2]")},
      {"min", {Null{}}, Null{}},
      {"min", {}, Null{}},
      {"max", {std::int64_t{1}, 1.0}, 1.0},
      {"min", {std::int64_t{1}, 1.0}, std::int64_t{1}},
      // NaN candidates are skipped wherever they stand.
      {"max", {5.0, kNaN, 1.0}, 5.0},
      {"max", {kNaN, 5.0, 1.0}, 5.0},
      {"min", {1.0, kNaN, 5.0}, 1.0},
      {"min", {kNaN, 5.0, 1.0}, 1.0},
      {"max", {kNaN}, kNaN},
  };
  run_table(cases);
}

// The arguments are number, digits, decimal separator and thousands separator. Digits are held
// between 0 and 15, so 20 gives fifteen zeros and -3 acts as 0. Ties go to the even digit here,
// unlike in round: -1234.5 without decimals is "-1,234". A Null decimal separator is an empty one,
// so 12.5 becomes "125", whereas leaving it out gives a point.
TEST(NumberFunctions, FormatNumberTable) {
  const FnCase cases[] = {
      {"format_number", {1234567.891, std::int64_t{2}}, std::string("1234567.89")},
      {"format_number", {1234567.891, std::int64_t{2}, std::string(","), std::string(".")}, std::string("1.234.567,89")},
      {"format_number", {1234567.891, std::int64_t{2}, std::string("."), std::string(",")}, std::string("1,234,567.89")},
      {"format_number", {-1234.5, std::int64_t{0}, std::string("."), std::string(",")}, std::string("-1,234")},
      {"format_number", {1234.56, std::int64_t{1}}, std::string("1234.6")},
      {"format_number", {1.0, std::int64_t{20}}, std::string("1.000000000000000")},
      {"format_number", {1.5, std::int64_t{-3}}, std::string("2")},
      {"format_number", {1234.5}, Null{}},
      {"format_number", {std::string("12.5"), std::string("1"), Null{}}, std::string("125")},
      {"format_number", {kNaN, std::int64_t{2}}, std::string("NaN")},
      {"format_number", {-std::numeric_limits<double>::infinity(), std::int64_t{2}}, std::string("-inf")},
      {"format_number", {true, std::int64_t{2}}, Null{}},
      {"format_number", {123.0, std::int64_t{0}, std::string(","), std::string("")}, std::string("123")},
  };
  run_table(cases);
}

// Truth of text is decided by spelling, not by number: "false" and "0" are false, but "no" and
// "0.0" are true. Conversion to Int truncates doubles and Decimals toward zero, yet text must
// itself be an integer, so "42.0" gives Null while " 42 " is accepted. nullif compares numbers
// across kinds, so 5 and 5.0 are equal, but text by case.
TEST(ConditionalFunctions, Table) {
  const FnCase cases[] = {
      {"iif", {std::string("false"), std::int64_t{1}, std::int64_t{2}}, std::int64_t{2}},
      {"iif", {std::string("no"), std::int64_t{1}, std::int64_t{2}}, std::int64_t{1}},
      {"if", {Null{}, std::int64_t{1}, std::int64_t{2}}, std::int64_t{2}},
      {"iif", {true}, Null{}},
      {"coalesce", {Null{}, Null{}, std::int64_t{0}}, std::int64_t{0}},
      {"coalesce", {Null{}}, Null{}},
      {"coalesce", {}, Null{}},
      {"nvl", {Null{}, std::string("a"), std::string("b")}, std::string("a")},
      {"ifnull", {Null{}, Null{}, std::string("b")}, std::string("b")},
      {"nullif", {std::int64_t{5}, 5.0}, Null{}},
      {"nullif", {std::string("a"), std::string("A")}, std::string("a")},
      {"nullif", {Null{}, std::int64_t{1}}, Null{}},
      {"nullif", {std::int64_t{1}}, std::int64_t{1}},
      {"is_empty", {std::string("   ")}, true},
      {"is_empty", {std::int64_t{0}}, false},
      {"is_empty", {json_value("{}")}, false},
      {"is_empty", {json_value("[]")}, true},
      {"to_bool", {std::string("0")}, false},
      {"bool", {std::string("0.0")}, true},
      {"to_bool", {Null{}}, false},
      {"to_int", {std::string(" 42 ")}, std::int64_t{42}},
      {"int", {std::string("42.0")}, Null{}},
      {"to_int", {2.9}, std::int64_t{2}},
      {"to_int", {true}, std::int64_t{1}},
      {"to_int", {dec("-2.9")}, std::int64_t{-2}},
      {"to_float", {std::string("1e3")}, 1000.0},
      {"float", {Value{Date{"2024-01-01"}}}, Null{}},
      {"to_string", {Null{}}, std::string("")},
      {"str", {true}, std::string("true")},
      {"to_string", {0.1}, std::string("0.1")},
  };
  run_table(cases);
}

// Null elements are left out by count and join, so join adds no second separator for them. Sum
// reads numeric text and skips the rest: 1, "2", "x" gives 3. decode_map takes key and result
// pairs and compares by text, so Int 1 already hits the key "1". A last key without a result is
// ignored and the default applies, but a map that is not a list gives Null despite a default.
TEST(ListFunctions, Table) {
  const FnCase cases[] = {
      {"list", {}, json_value("[]")},
      {"list", {std::int64_t{1}, std::string("a"), Null{}}, json_value(R"([1, "a", null])")},
      {"first", {json_value("[]")}, Null{}},
      {"first", {std::string("abc")}, Null{}},
      {"first", {}, Null{}},
      {"last", {json_value("[1, 2]")}, std::int64_t{2}},
      {"count", {json_value("[1, null, 3]")}, std::int64_t{2}},
      {"count", {std::string("abc")}, Null{}},
      {"sum", {json_value(R"([1, "2", "x"])")}, std::int64_t{3}},
      {"sum", {json_value("[]")}, std::int64_t{0}},
      {"sum", {json_value("{}")}, Null{}},
      {"any", {json_value("[]")}, false},
      {"all", {json_value("[]")}, true},
      {"any", {json_value(R"([0, "false"])")}, false},
      {"all", {std::string("x")}, Null{}},
      {"join", {json_value(R"(["a", null, 1])"), std::string("-")}, std::string("a-1")},
      {"join", {json_value(R"(["a", null, 1])")}, std::string("a1")},
      {"join", {std::string("abc")}, Null{}},
      {"keys", {json_value(R"({"b": 1, "a": 2})")}, json_value(R"(["b", "a"])")},
      {"keys", {json_value("[1]")}, Null{}},
      {"values", {json_value(R"({"b": 1, "a": [2]})")}, json_value("[1, [2]]")},
      {"values", {}, Null{}},
      {"merge", {json_value(R"({"a": 1, "b": 2})"), json_value(R"({"b": 3, "c": 4})")}, json_value(R"({"a": 1, "b": 3, "c": 4})")},
      {"merge", {json_value(R"({"a": 1})"), json_value("[1]")}, Null{}},
      {"get", {json_value(R"({"a": [1]})"), std::string("a")}, json_value("[1]")},
      {"get", {json_value("[1]"), std::string("0")}, Null{}},
      {"get", {json_value(R"({"a": 1})")}, Null{}},
      {"get_path", {json_value("[5, 6]"), std::string("0")}, std::int64_t{5}},
      {"get_path", {json_value(R"({"a": {"b": "x"}})"), std::string("a.b")}, std::string("x")},
      {"get_path", {std::string("{}"), std::string("a")}, Null{}},
      {"decode_map", {Null{}, json_value(R"(["A", 1])"), std::int64_t{9}}, std::int64_t{9}},
      {"decode_map", {std::string("Z"), json_value(R"(["A", 1])")}, Null{}},
      {"decode_map", {std::string("A"), std::string("A,1"), std::int64_t{9}}, Null{}},
      {"decode_map", {std::string("B"), json_value(R"(["A", 1, "B", 2])"), std::int64_t{0}}, std::int64_t{2}},
      {"decode_map", {std::int64_t{1}, json_value(R"(["1", "text", 1, "number"])")}, std::string("text")},
      {"decode_map", {std::string("C"), json_value(R"(["A", 1, "C"])"), std::int64_t{0}}, std::int64_t{0}},
      {"decode_map", {}, Null{}},
      {"to_json", {std::string("a")}, std::string("\"a\"")},
      {"to_json", {Null{}}, std::string("null")},
      {"to_json", {json_value(R"({"a": [1, 2]})")}, std::string(R"({"a":[1,2]})")},
      {"to_json", {}, Null{}},
  };
  run_table(cases);
}

// Extra arguments must be dropped quietly: to_string with 1 and 2 converts the 1 alone.
TEST(CallBuiltin, NamesAreCaseInsensitiveAndExtraArgumentsIgnored) {
  expect_value(run("ABS", {std::int64_t{-1}}), std::int64_t{1});
  expect_value(run("Coalesce", {Null{}, std::int64_t{2}}), std::int64_t{2});
  expect_value(run("to_string", {std::int64_t{1}, std::int64_t{2}}), std::string("1"));
}

TEST(CallBuiltin, UnknownNameWritesTheLineAndYieldsNull) {
  // Capture has to start before the call, since the line is written while the call runs. It is
  // matched in full, with the name in lower case although the caller wrote Foo.
  testing::internal::CaptureStderr();
  expect_value(run("Foo", {std::int64_t{1}}), Null{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[engine/expr] function 'foo' not implemented\n");
}

TEST(CallBuiltin, UnregisteredEntryAnswersAsUnknown) {
  testing::internal::CaptureStderr();
  std::vector<Value> args{std::string("a")};
  // A null entry with a name that call_resolved is simply told must end in the same line and the
  // same Null as an unknown name, and not in a call through the null pointer.
  expect_value(call_resolved("upper", nullptr, args), Null{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[engine/expr] function 'upper' not implemented\n");
}

// The expected values show that nothing is remembered here: next answers 1 each time, and current
// for the same name is still Null afterwards. The empty stderr shows that these names are
// recognised and not reported as unimplemented.
TEST(CallBuiltin, CounterNamesNeverReachTheTables) {
  testing::internal::CaptureStderr();
  expect_value(run("next", {std::string("n")}), std::int64_t{1});
  expect_value(run("NEXT", {}), std::int64_t{1});
  expect_value(run("current", {std::string("n")}), Null{});
  expect_value(run("reset", {std::string("n"), std::int64_t{5}}), Null{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Catalogue, HoldsOneHundredTwentyDistinctLowerCaseNames) {
  auto entries = builtin_catalogue();
  // The count is exact, so adding or removing a built-in means changing this number as well.
  ASSERT_EQ(entries.size(), 120u);
  std::set<std::string_view> names;
  for (const auto& e : entries) {
    // insert reports false in second when the name is already in the set, which exposes a
    // duplicate that the size check alone would let through.
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    // A catalogue name must already equal its own lookup form; otherwise a call, whose name is
    // normalised first, could not find it.
    EXPECT_EQ(builtin_lookup_name(e.name), e.name);
  }
}

// Overflow is judged on the final total, so kMax + 1 - 1 is kMax again while kMax + 1 is Null. One
// double makes the result a double, and a Decimal or fractional text makes it a Decimal: "1",
// "2.5" and 3 give 6.5. Such totals may pass the Int range, but a Decimal total has its own limit,
// beyond which it is Null. Unreadable text, booleans, dates and Nulls add nothing, and an empty
// input sums to Int 0.
TEST(SumValues, Table) {
  const struct {
    std::vector<Value> in;
    Value want;
  } cases[] = {
      {{std::string("1"), std::string("2.5"), std::string("x"), Null{}, std::int64_t{3}}, dec("6.5")},
      {{kMax, std::int64_t{1}}, Null{}},
      {{kMax, std::int64_t{1}, std::int64_t{-1}}, kMax},
      {{kMin, std::int64_t{-1}, kMin}, Null{}},
      {{kMax, std::int64_t{1}, 0.5}, 9223372036854775808.5},
      {{kMax, std::int64_t{1}, dec("0.5")}, dec("9223372036854775808.5")},
      {{std::int64_t{1}, 0.5}, 1.5},
      {{}, std::int64_t{0}},
      {{true, Null{}, Value{Date{"2024-01-01"}}}, std::int64_t{0}},
      {{dec("0.1"), dec("0.2")}, dec("0.3")},
      {{std::string(" 2 "), std::string("1e1")}, dec("12")},
      {{dec("79228162514264337593543950335"), std::int64_t{1}}, Null{}},
  };
  for (const auto& c : cases) expect_value(sum_values(c.in), c.want);
}

// An Int result that would leave 64 bits is Null and counted once as an Int
// overflow; results at the very edge of the range are not.
TEST(NumberFunctions, AnIntResultBeyondSixtyFourBitsIsNullAndCounted) {
  struct Case {
    const char* name;
    Value arg;
    Value want;
    // Expected growth of the Int overflow counter, not its absolute value.
    std::uint64_t overflows;
  };
  // The rows sit on both sides of the limits. The double 9223372036854775808.0 is one above kMax
  // and overflows, its negative is exactly kMin and fits, and 9223372036854774784.0 is the largest
  // double below the upper limit. The Decimal ending in 8.9 is truncated before the range check,
  // so it still gives kMin. Text with too many digits is Null but counts as unreadable, not as an
  // overflow.
  const Case cases[] = {
      {"abs", kMin, Null{}, 1},
      {"abs", kMin + 1, kMax, 0},
      {"ceil", 1e300, Null{}, 1},
      {"floor", -1e300, Null{}, 1},
      {"ceil", std::numeric_limits<double>::infinity(), Null{}, 1},
      {"floor", 9223372036854775808.0, Null{}, 1},
      {"floor", -9223372036854775808.0, kMin, 0},
      {"ceil", 9223372036854774784.0, std::int64_t{9223372036854774784}, 0},
      {"ceil", kNaN, std::int64_t{0}, 0},
      {"to_int", 1e19, Null{}, 1},
      {"int", -1e19, Null{}, 1},
      {"to_int", dec("9223372036854775808"), Null{}, 1},
      {"to_int", dec("-9223372036854775808.9"), kMin, 0},
      {"to_int", std::string("99999999999999999999"), Null{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + value_to_text(c.arg));
    // Earlier rows and other tests have already raised this running total, so it is read again for
    // each row, right before the call.
    const std::uint64_t before = overflow_counts().ints;
    expect_value(run(c.name, {c.arg}), c.want);
    EXPECT_EQ(overflow_counts().ints - before, c.overflows);
  }
}

// Adding three times kMax passes the Int limit at the second value and stays beyond it at the
// third. The counter must still grow by one, because one sum is one overflow however many of its
// additions were out of range.
TEST(SumValues, AnIntSumBeyondSixtyFourBitsIsCountedOnce) {
  const std::uint64_t before = overflow_counts().ints;
  expect_value(sum_values(std::vector<Value>{kMax, kMax, kMax}), Null{});
  // The result alone cannot show this, since Null looks the same whether the overflow was counted
  // once, twice or not at all.
  EXPECT_EQ(overflow_counts().ints - before, 1u);
}

}  // namespace
}  // namespace kx
