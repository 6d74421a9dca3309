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
  EXPECT_EQ(explain_expr(lit(5), s).dump(), R"({"v":5,"c":[]})");
  Row a = make_row({{"x", std::int64_t{2}}});
  s.add_input("a", a);
  EXPECT_EQ(explain_expr(bin(B::ADD, field("a", "x"), lit(3)), s).dump(),
            R"({"v":5,"c":[{"v":2,"c":[]},{"v":3,"c":[]}]})");
}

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

TEST(ExplainExpr, CoalesceStopsAtFirstNonNull) {
  EvalScope s;
  EXPECT_EQ(explain_expr(coalesce(nodes(lit_null(), lit(7), lit(8))), s).dump(),
            R"({"v":7,"c":[{"v":null,"c":[]},{"v":7,"c":[]},null]})");
}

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

TEST(ExplainExpr, NonFiniteFloatIsNullAndDecimalIsANumber) {
  EvalScope s;
  EXPECT_TRUE(explain_expr(lit(std::nan("")), s)["v"].is_null());
  Json d = explain_expr(cast(lit("1.50"), "decimal"), s);
  EXPECT_TRUE(d["v"].is_number()) << d.dump();
  EXPECT_EQ(d["c"].size(), 1u);
}

}  // namespace
}  // namespace kx
