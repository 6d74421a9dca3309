/*
 * Evaluates hand-built expression trees against an EvalScope and compares the resulting values.
 * Each test builds rows, adds them to the scope under input names, and passes a tree from the
 * builders to eval_expr. The scope decides what a bare column name, a variable or a lambda
 * parameter refers to, so much of the testing is about lookup order. The truth rules are tested on
 * their own first, as CASE, NOT and the list functions depend on them. The last test calls the
 * list loops directly to count how many elements they visit.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/expr/evaluate.hpp"
#include "engine/expr/list_truth.hpp"
#include "engine/values/value_text.hpp"
#include "expr_builders.hpp"

namespace kx {
namespace evaluate_test {

using namespace test;
using B = BinaryOperator;

// Comparing kinds before texts tells an Int from a Float or a text that happens to be written the
// same.
void expect_value(const Value& got, const Value& want) {
  ASSERT_EQ(value_kind(got), value_kind(want)) << value_to_text(got);
  EXPECT_EQ(value_to_text(got), value_to_text(want));
}

// Text is false only as "", "0" or "false" in this exact case; "False", "0.0" and a single space
// are true. A decimal zero is false whatever its scale, and NaN is true. Dates and Json are true
// even when they look empty or hold a JSON false.
TEST(IsTruthy, Table) {
  const struct {
    Value v;
    bool want;
  } cases[] = {
      {Null{}, false}, {true, true}, {false, false}, {std::int64_t{0}, false}, {std::int64_t{-1}, true},
      {0.0, false}, {-0.0, false}, {std::nan(""), true}, {dec("0.00"), false}, {dec("0.01"), true},
      {std::string(""), false}, {std::string("0"), false}, {std::string("false"), false},
      {std::string("False"), true}, {std::string("0.0"), true}, {std::string(" "), true},
      {Value{Date{""}}, true}, {json_value("[]"), true}, {json_value("false"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_truthy(c.v), c.want) << value_to_text(c.v);
}

// The four rows hold a different x each, so the number returned names the input that won. The
// order shown is "__transforms__", then "row", then the main input, then the remaining inputs by
// name.
TEST(ResolveScopeField, BareNamesFollowTheResolutionOrder) {
  Row a = make_row({{"x", std::int64_t{1}}});
  Row b = make_row({{"x", std::int64_t{2}}});
  Row row = make_row({{"x", std::int64_t{3}}});
  Row tr = make_row({{"x", std::int64_t{4}}});
  ExprNode x = bare("x");

  EvalScope s;
  s.add_input("a", a).add_input("b", b);
  expect_value(eval_expr(x, s), std::int64_t{1});

  // Inputs are added in the opposite order and "a" still wins, so sorting by name decides and not
  // the order of insertion.
  EvalScope reversed;
  reversed.add_input("b", b).add_input("a", a);
  expect_value(eval_expr(x, reversed), std::int64_t{1});

  // Each step adds a stronger source and leaves the weaker ones in place. Removing the earlier
  // inputs would turn these checks into plain lookups that prove nothing about precedence.
  s.main_input = "b";
  expect_value(eval_expr(x, s), std::int64_t{2});
  s.add_input("row", row);
  expect_value(eval_expr(x, s), std::int64_t{3});
  s.add_input("__transforms__", tr);
  expect_value(eval_expr(x, s), std::int64_t{4});
  expect_value(eval_expr(bare("missing"), s), Null{});
}

TEST(ResolveScopeField, ManyInputsSpillAndStillSort) {
  // Both vectors are filled completely before the scope gets their elements, so no later growth
  // moves a row or name that was already handed over.
  std::vector<Row> rows;
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    rows.push_back(make_row({{"x", std::int64_t{i}}}));
    // Names run from "inz" for i = 0 down to "ino" for i = 11, so insertion order is the reverse
    // of sorted order and the two cannot be confused.
    names.push_back("in" + std::string(1, static_cast<char>('z' - i)));
  }
  rows.push_back(make_row({{"y", std::int64_t{99}}}));
  names.push_back("aaa");
  EvalScope s;
  for (std::size_t i = 0; i < rows.size(); ++i) s.add_input(names[i], rows[i]);
  // "aaa" sorts first but lacks x; then "ino" (i = 11) is the first holding x.
  expect_value(eval_expr(bare("x"), s), std::int64_t{11});
  expect_value(eval_expr(bare("y"), s), std::int64_t{99});
}

// The second "a" hides the first one as a whole. Columns are not merged, so x reads as Null
// although the first row has it. An unknown input name also gives Null.
TEST(EvalExpr, LaterInputShadowsEarlierOfTheSameName) {
  Row first = make_row({{"x", std::int64_t{1}}});
  Row second = make_row({{"y", std::int64_t{2}}});
  EvalScope s;
  s.add_input("a", first).add_input("a", second);
  expect_value(eval_expr(field("a", "x"), s), Null{});
  expect_value(eval_expr(field("a", "y"), s), std::int64_t{2});
  expect_value(eval_expr(field("nope", "y"), s), Null{});
}

TEST(EvalExpr, CaseWhenTakesFirstTruthyBranch) {
  EvalScope s;
  ExprNode dflt = lit("d");
  // The branches are built with emplace_back so the nodes are moved into the vector; a braced list
  // would have to copy them. The text "false" is false and "no" is true, hence the second branch.
  ExprNode e = case_when([] {
    std::vector<std::pair<ExprNode, ExprNode>> b;
    b.emplace_back(lit("false"), lit("first"));
    b.emplace_back(lit("no"), lit("second"));
    return b;
  }(), &dflt);
  expect_value(eval_expr(e, s), std::string("second"));
  // case_when moves out of the node it is pointed to, so the earlier default cannot be used a
  // second time. With no branches the default is the result, and without a default the result is
  // Null.
  ExprNode empty_default = lit(9);
  expect_value(eval_expr(case_when({}, &empty_default), s), std::int64_t{9});
  expect_value(eval_expr(case_when({}), s), Null{});
}

// NOT keeps a null as null instead of treating it as false. No input is added to this scope, so
// field("a", "x") stands for a missing value: coalesce passes over it to 5, and the null test
// reports true.
TEST(EvalExpr, UnaryCoalesceCastAndNullTests) {
  EvalScope s;
  expect_value(eval_expr(un(UnaryOperator::NOT, lit_null()), s), Null{});
  expect_value(eval_expr(un(UnaryOperator::NOT, lit("0")), s), true);
  expect_value(eval_expr(un(UnaryOperator::NOT, lit(std::nan(""))), s), false);
  expect_value(eval_expr(un(UnaryOperator::NEG, lit(2)), s), std::int64_t{-2});
  expect_value(eval_expr(coalesce(nodes(field("a", "x"), lit(5))), s), std::int64_t{5});
  expect_value(eval_expr(coalesce({}), s), Null{});
  expect_value(eval_expr(cast(lit(" 42 "), "int"), s), std::int64_t{42});
  expect_value(eval_expr(is_null_node(field("a", "x")), s), true);
  expect_value(eval_expr(ExprNode{ExprNode::IsNotNull{std::make_unique<ExprNode>(lit(1))}}, s), true);
  expect_value(eval_expr(bin(B::ADD, lit(1), lit(2)), s), std::int64_t{3});
}

// Member access works on a Json object only: an array gives Null, and so does the text "{}", which
// is not parsed on the way. The member a is beyond the Int range and comes out as a double.
TEST(EvalExpr, FieldAccessReadsOnlyObjectMembers) {
  Row r = make_row({{"arr", json_value("[1, 2]")}, {"obj", json_value(R"({"a": 18446744073709551615, "b": "t"})")}});
  EvalScope s;
  s.add_input("row", r);
  expect_value(eval_expr(access(bare("arr"), "a"), s), Null{});
  EXPECT_TRUE(std::holds_alternative<double>(eval_expr(access(bare("obj"), "a"), s)));
  expect_value(eval_expr(access(bare("obj"), "b"), s), std::string("t"));
  expect_value(eval_expr(access(bare("obj"), "zz"), s), Null{});
  expect_value(eval_expr(access(lit("{}"), "a"), s), Null{});
}

// The function name ignores case, as "VAR" works, but the variable name does not: "Region" misses
// "region". Arguments after the first are ignored. An Int argument is matched by its text, so 1
// finds the variable "1".
TEST(EvalExpr, VarReadsLaneVariablesCaseSensitively) {
  Variables vars{{"region", std::string("north")}, {"1", std::int64_t{7}}};
  EvalScope s;
  // The scope holds only a pointer, so the variables must outlive it. A scope without one answers
  // Null.
  s.variables = &vars;
  expect_value(eval_expr(call("var", lit("region")), s), std::string("north"));
  expect_value(eval_expr(call("VAR", lit("region"), lit("ignored")), s), std::string("north"));
  expect_value(eval_expr(call("var", lit("Region")), s), Null{});
  expect_value(eval_expr(call("var"), s), Null{});
  expect_value(eval_expr(call("var", lit(1)), s), std::int64_t{7});
  EvalScope no_vars;
  expect_value(eval_expr(call("var", lit("region")), no_vars), Null{});
}

TEST(EvalExpr, LambdaFormsOfListFunctions) {
  Row r = make_row({{"xs", json_value("[1, 2, 3]")}, {"txt", std::string("[1,2]")}});
  EvalScope s;
  s.add_input("row", r);
  // This is a function and not a stored node, because every call takes over the nodes given to it
  // and so needs a fresh lambda.
  auto above_one = [] { return lambda("n", bin(B::GT, larg("n"), lit(1))); };
  expect_value(eval_expr(call("filter", bare("xs"), above_one()), s), json_value("[2, 3]"));
  expect_value(eval_expr(call("map", bare("xs"), lambda("n", bin(B::MUL, larg("n"), lit(2)))), s),
               json_value("[2, 4, 6]"));
  expect_value(eval_expr(call("count", bare("xs"), above_one()), s), std::int64_t{2});
  expect_value(eval_expr(call("sum", bare("xs"), lambda("n", larg("n"))), s), std::int64_t{6});
  expect_value(eval_expr(call("any", bare("xs"), above_one()), s), true);
  expect_value(eval_expr(call("all", bare("xs"), above_one()), s), false);
  // A text that looks like a list is not parsed, so the call gives Null, as it does for a null
  // list. A lambda evaluated outside a list function is Null too.
  expect_value(eval_expr(call("filter", bare("txt"), above_one()), s), Null{});
  expect_value(eval_expr(call("map", lit_null(), above_one()), s), Null{});
  expect_value(eval_expr(call("lambda", lit("n"), lit(1)), s), Null{});
  // The element is also readable as a FieldRef of the "__lambda" input.
  expect_value(eval_expr(call("map", bare("xs"), lambda("n", field("__lambda", "n"))), s), json_value("[1, 2, 3]"));
}

// The inner map runs once for each x and must still see it while y is bound. For x = 1 it gives 1
// + 10 and 1 + 20, so [11, 21]; for x = 2 it gives [12, 22].
TEST(EvalExpr, NestedLambdaSeesOuterParameter) {
  Row r = make_row({{"xs", json_value("[1, 2]")}, {"ys", json_value("[10, 20]")}});
  EvalScope s;
  s.add_input("row", r);
  ExprNode inner = call("map", bare("ys"), lambda("y", bin(B::ADD, larg("x"), larg("y"))));
  ExprNode outer = call("map", bare("xs"), lambda("x", std::move(inner)));
  expect_value(eval_expr(outer, s), json_value("[[11, 21], [12, 22]]"));
}

TEST(EvalExpr, LambdaArgWithoutLiteralGoesToTheLibrary) {
  EvalScope s;
  // Capturing must start before the evaluation and ends when the text is read. The whole text is
  // compared, so a message printed twice would fail.
  testing::internal::CaptureStderr();
  expect_value(eval_expr(call("lambda_arg", bin(B::ADD, lit("a"), lit("b"))), s), Null{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[engine/expr] function 'lambda_arg' not implemented\n");
}

// Over an empty list all is true and any is false. A null element counts as false, and "FALSE" in
// capitals counts as true.
TEST(ListTruth, LoopsStopAtTheDecidingElement) {
  std::vector<Value> empty;
  EXPECT_TRUE(all_truthy(empty));
  EXPECT_FALSE(any_truthy(empty));
  std::vector<Value> with_null = {std::int64_t{1}, Null{}};
  EXPECT_FALSE(all_truthy(with_null));
  std::vector<Value> falsy = {Null{}, std::string("0")};
  EXPECT_FALSE(any_truthy(falsy));
  std::vector<Value> caps = {std::string("FALSE")};
  EXPECT_TRUE(any_truthy(caps));

  Json three = Json::parse("[1, 2, 3]");
  // The counter shows that a loop stops early: one true element settles any and one false element
  // settles all, so the callback runs once for three elements. It is reset before the second loop.
  int runs = 0;
  EXPECT_TRUE(any_truthy_by(three, [&](const Json&) { ++runs; return Value{true}; }));
  EXPECT_EQ(runs, 1);
  runs = 0;
  EXPECT_FALSE(all_truthy_by(three, [&](const Json&) { ++runs; return Value{false}; }));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(all_truthy_by(three, [](const Json&) { return Value{std::nan("")}; }));
  EXPECT_TRUE(all_truthy_by(Json::array(), [](const Json&) { return Value{false}; }));
  EXPECT_FALSE(any_truthy_by(Json::array(), [](const Json&) { return Value{true}; }));
}

}  // namespace
}  // namespace kx
