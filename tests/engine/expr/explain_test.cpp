/*
 * Compares the JSON that explain_expr produces for an expression tree. Each explained node becomes
 * an object with its value under "v" and its children under "c", plus a note under "w" if its own
 * operation overflowed. A child that was not evaluated or is not explained keeps its place as
 * null, so positions in "c" still match the arguments. Several checks compare the dumped text and
 * therefore also fix the key order v, c, w.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/expr/explain.hpp"
#include "expr_builders.hpp"

namespace kx {
namespace explain_test {

using namespace test;
using B = BinaryOperator;

TEST(ExplainExpr, LiteralAndBinaryOp) {
  EvalScope s;
  // A leaf has an empty list of children, not a missing one.
  EXPECT_EQ(explain_expr(lit(5), s).dump(), R"({"v":5,"c":[]})");
  Row a = make_row({{"x", std::int64_t{2}}});
  s.add_input("a", a);
  EXPECT_EQ(explain_expr(bin(B::ADD, field("a", "x"), lit(3)), s).dump(),
            R"({"v":5,"c":[{"v":2,"c":[]},{"v":3,"c":[]}]})");
}

// The slots are condition and value for each branch in turn, then the default, so three branches
// give 2 * 3 + 1 = 7. Here the first value is skipped, the second branch is chosen, and all that
// follows it stays null.
TEST(ExplainExpr, CaseWhenExplainsUpToTheChosenBranch) {
  EvalScope s;
  ExprNode dflt = lit("d");
  std::vector<std::pair<ExprNode, ExprNode>> b;
  b.emplace_back(lit(false), lit("a"));
  b.emplace_back(lit(true), lit("b"));
  b.emplace_back(lit(true), lit("c"));
  Json j = explain_expr(case_when(std::move(b), &dflt), s);
  EXPECT_EQ(j.dump(),
            R"({"v":"b","c":[{"v":false,"c":[]},null,{"v":true,"c":[]},{"v":"b","c":[]},null,null,null]})");

  ExprNode dflt2 = lit("d");
  std::vector<std::pair<ExprNode, ExprNode>> none;
  none.emplace_back(lit(false), lit("a"));
  EXPECT_EQ(explain_expr(case_when(std::move(none), &dflt2), s).dump(),
            R"({"v":"d","c":[{"v":false,"c":[]},null,{"v":"d","c":[]}]})");
}

// The third argument is not evaluated once 7 is found, but it still has its null slot.
TEST(ExplainExpr, CoalesceStopsAtFirstNonNull) {
  EvalScope s;
  EXPECT_EQ(explain_expr(coalesce(nodes(lit_null(), lit(7), lit(8))), s).dump(),
            R"({"v":7,"c":[{"v":null,"c":[]},{"v":7,"c":[]},null]})");
}

// The list argument of decode_map and the lambda of filter get null in place of an explanation. A
// decode_map without arguments still shows two null slots. A plain count has one argument and gets
// no extra slot for a lambda.
TEST(ExplainExpr, PairListsAndLambdasAreNotExplained) {
  Row r = make_row({{"xs", json_value("[1, 2]")}});
  EvalScope s;
  s.add_input("row", r);
  Json d = explain_expr(call("decode_map", lit("A"), call("list", lit("A"), lit(1)), lit(0)), s);
  ASSERT_EQ(d["c"].size(), 3u);
  EXPECT_TRUE(d["c"][1].is_null());
  EXPECT_EQ(d["v"], 1);
  Json lone = explain_expr(call("decode_map"), s);
  EXPECT_EQ(lone["c"].dump(), "[null,null]");
  Json f = explain_expr(call("filter", bare("xs"), lambda("x", bin(B::GT, larg("x"), lit(1)))), s);
  EXPECT_EQ(f.dump(), R"({"v":[2],"c":[{"v":[1,2],"c":[]},null]})");
  EXPECT_EQ(explain_expr(larg("x"), s).dump(), R"({"v":null,"c":[]})");
  Json plain = explain_expr(call("count", bare("xs")), s);
  EXPECT_EQ(plain["c"].size(), 1u);
}

// JSON has no way to write NaN, so it shows as null, while a decimal is written as a number and
// not as text. The cast has one child because its target type is not a node.
TEST(ExplainExpr, NonFiniteFloatIsNullAndDecimalIsANumber) {
  EvalScope s;
  EXPECT_TRUE(explain_expr(lit(std::nan("")), s)["v"].is_null());
  Json d = explain_expr(cast(lit("1.50"), "decimal"), s);
  EXPECT_TRUE(d["v"].is_number()) << d.dump();
  EXPECT_EQ(d["c"].size(), 1u);
}

// Only the node whose own operation overflowed carries the note, not the nodes
// above it that took its null, nor a sibling.
TEST(ExplainExpr, TheNodeThatOverflowedSaysSo) {
  // These values sit at the limits: n is the largest Int, d is 2 to the 96th minus 1, and
  // 4294967296 is 2 to the 32nd, whose square 2 to the 64th no longer fits an Int.
  Row r = make_row({{"n", std::int64_t{9223372036854775807}}, {"d", test::dec("79228162514264337593543950335")},
                    {"xs", json_value("[4294967296, 4294967296]")}});
  EvalScope s;
  s.add_input("row", r);
  const std::string int_note = R"("w":"Int overflow: a result beyond 64 bits is null")";
  EXPECT_EQ(explain_expr(bin(B::MUL, bare("n"), bare("n")), s).dump(),
            R"({"v":null,"c":[{"v":9223372036854775807,"c":[]},{"v":9223372036854775807,"c":[]}],)" + int_note + "}");
  // The first sum overflows and coalesce moves on to 1 + 2 = 3. The note stays on the first child;
  // the coalesce node has none.
  EXPECT_EQ(explain_expr(coalesce(nodes(bin(B::ADD, bare("n"), lit(1)), bin(B::ADD, lit(1), lit(2)))), s).dump(),
            R"({"v":3,"c":[{"v":null,"c":[{"v":9223372036854775807,"c":[]},{"v":1,"c":[]}],)" + int_note +
                R"(},{"v":3,"c":[{"v":1,"c":[]},{"v":2,"c":[]}]}]})");
  // The product overflows and the addition above it merely receives a null, so only the child is
  // marked.
  Json decimal = explain_expr(bin(B::ADD, bin(B::MUL, bare("d"), lit(2)), lit(1)), s);
  EXPECT_FALSE(decimal.contains("w")) << decimal.dump();
  EXPECT_EQ(decimal["c"][0]["w"], "Decimal overflow: a result beyond 96 bits is null");
  // Inside a lambda the overflow belongs to the call that runs it.
  Json mapped = explain_expr(call("map", bare("xs"), lambda("x", bin(B::MUL, larg("x"), larg("x")))), s);
  EXPECT_EQ(mapped["v"].dump(), "[null,null]");
  EXPECT_EQ(mapped["w"], "Int overflow: a result beyond 64 bits is null");
  EXPECT_FALSE(mapped["c"][0].contains("w"));
  // Adding 0 gives exactly the largest Int. Reaching the limit is no overflow.
  EXPECT_FALSE(explain_expr(bin(B::ADD, bare("n"), lit(0)), s).contains("w"));
}

}  // namespace
}  // namespace kx
