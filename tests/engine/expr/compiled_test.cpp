/*
 * Checks compiled expressions in two ways: direct tests of the forms compile_expr picks and the
 * values eval_compiled returns, then a comparison with eval_expr, which works on the tree itself.
 * The comparison runs both evaluators on one Fixture scope, first over a hand-written table of
 * trees and then over random ones, and expect_same reports a difference in kind or content. A new
 * operator or special form has to be added to the table or to random_tree, or the comparison will
 * not reach it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "engine/expr/arith_overflow.hpp"
#include "engine/expr/compiled.hpp"
#include "engine/expr/evaluate.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"
#include "expr_builders.hpp"

namespace kx {
namespace compiled_test {

using namespace test;
using B = BinaryOperator;

// The kind is compared first because different kinds can share one text, such as the integer 1 and
// the string "1". A failed ASSERT leaves just this helper, so the calling test goes on.
void expect_value(const Value& got, const Value& want) {
  ASSERT_EQ(value_kind(got), value_kind(want)) << value_to_text(got);
  EXPECT_EQ(value_to_text(got), value_to_text(want));
}

// Equal kind and equal content (NaN equals NaN; Decimals by exact text).
bool same_value(const Value& a, const Value& b) {
  // Once the indexes agree, the std::get below cannot throw, and an integer 2 does not pass for a
  // double 2.0.
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<double>(&a)) {
    double y = std::get<double>(b);
    // By ==, 0.0 equals -0.0 and NaN differs from itself, so the sign bit and NaN are tested on
    // their own.
    return (std::isnan(*x) && std::isnan(y)) || (*x == y && std::signbit(*x) == std::signbit(y));
  }
  return value_to_text(a) == value_to_text(b);
}

TEST(CompileExpr, FoldsConstantOperatorsButNotCalls) {
  CompiledExpr sum = compile_expr(bin(B::ADD, lit(1), lit(2)));
  ASSERT_TRUE(std::holds_alternative<CompiledExpr::Literal>(sum.form));
  expect_value(std::get<CompiledExpr::Literal>(sum.form).value, std::int64_t{3});
  EXPECT_TRUE(std::holds_alternative<CompiledExpr::Literal>(compile_expr(bin(B::AND, lit(true), lit_null())).form));
  EXPECT_TRUE(std::holds_alternative<CompiledExpr::Literal>(compile_expr(un(UnaryOperator::NOT, lit(0))).form));
  EXPECT_TRUE(std::holds_alternative<CompiledExpr::Literal>(compile_expr(cast(lit("1.22"), "decimal")).form));
  // Calls stay calls even when their arguments are constants, and a CASE without branches keeps
  // its own form too.
  EXPECT_TRUE(std::holds_alternative<CompiledExpr::Call>(compile_expr(call("upper", lit("a"))).form));
  EXPECT_TRUE(std::holds_alternative<CompiledExpr::Call>(compile_expr(call("abs", lit(-1))).form));
  EXPECT_TRUE(std::holds_alternative<CompiledExpr::Case>(compile_expr(case_when({})).form));
}

// A constant that overflows is not folded: every evaluation meets the overflow, so
// each row that evaluates it is counted.
TEST(CompileExpr, AnOverflowingConstantIsCountedAtEachEvaluation) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // Three separate ways to overflow: the sum passes the 64-bit maximum, the minimum has no
  // positive counterpart, and 1e30 lies far beyond about 9.2e18.
  for (const ExprNode& tree : nodes(bin(B::ADD, lit(max), lit(1)), un(UnaryOperator::NEG, lit(std::numeric_limits<std::int64_t>::min())),
                                    cast(lit(1e30), "int"))) {
    const CompiledExpr compiled = compile_expr(tree);
    EvalScope scope;
    for (int i = 0; i < 2; ++i) {
      // The counter runs on across evaluations, so the difference is taken around one of them. The
      // second pass would show 0 if the first result had been kept.
      const std::uint64_t before = overflows_so_far();
      expect_value(eval_compiled(compiled, scope).get(), Null{});
      EXPECT_EQ(overflows_so_far() - before, 1u);
    }
  }
}

TEST(CompileExpr, SpecialFormsGetTheirOwnForms) {
  EXPECT_TRUE(std::holds_alternative<CompiledExpr::NullConstant>(compile_expr(call("Var")).form));
  // A literal argument is turned into its text while compiling, so the number 1 becomes the name
  // "1". A field as the argument has to wait for the row and gets VariableByExpr.
  auto by_name = compile_expr(call("VAR", lit(1)));
  ASSERT_TRUE(std::holds_alternative<CompiledExpr::VariableByName>(by_name.form));
  EXPECT_EQ(std::get<CompiledExpr::VariableByName>(by_name.form).name, "1");
  EXPECT_TRUE(std::holds_alternative<CompiledExpr::VariableByExpr>(compile_expr(call("var", bare("n"))).form));
  EXPECT_TRUE(std::holds_alternative<CompiledExpr::InputField>(compile_expr(larg("n")).form));
  EXPECT_TRUE(std::holds_alternative<CompiledExpr::ListFunction>(
      compile_expr(call("map", bare("xs"), lambda("n", larg("n")))).form));
  // List-function names are exact lower case; FILTER is an ordinary call.
  EXPECT_TRUE(std::holds_alternative<CompiledExpr::Call>(
      compile_expr(call("FILTER", bare("xs"), lambda("n", larg("n")))).form));
}

TEST(EvalCompiled, AndOrSkipADecidedRightOperand) {
  EvalScope s;
  // The right operand would write the unknown-function line if it were evaluated.
  testing::internal::CaptureStderr();
  CompiledExpr and_ = compile_expr(bin(B::AND, bare("zero"), call("boom")));
  Row r = make_row({{"zero", std::string("0")}, {"yes", true}});
  s.add_input("row", r);
  expect_value(eval_compiled(and_, s).get(), false);
  CompiledExpr or_ = compile_expr(bin(B::OR, bare("yes"), call("boom")));
  expect_value(eval_compiled(or_, s).get(), true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  Row n = make_row({{"n", Null{}}, {"f", false}, {"t", true}});
  EvalScope s2;
  s2.add_input("row", n);
  // Null on the left does not decide an AND: with false the result is false, with true it stays
  // null. eval_as_bool then takes that null as false.
  expect_value(eval_compiled(compile_expr(bin(B::AND, bare("n"), bare("f"))), s2).get(), false);
  expect_value(eval_compiled(compile_expr(bin(B::AND, bare("n"), bare("t"))), s2).get(), Null{});
  EXPECT_FALSE(eval_as_bool(compile_expr(bin(B::AND, bare("n"), bare("t"))), s2));
}

TEST(EvalCompiled, DecodeMapWithLiteralPairs) {
  // The key "A" appears twice and the first pair wins, so "A" decodes to 1, not 2.
  auto pairs = [] { return call("list", lit("A"), lit(1), lit("A"), lit(2)); };
  CompiledExpr with_default = compile_expr(call("decode_map", bare("x"), pairs(), lit(0)));
  ASSERT_TRUE(std::holds_alternative<CompiledExpr::Decode>(with_default.form));
  CompiledExpr without_default = compile_expr(call("decode_map", bare("x"), pairs()));
  // A null or unlisted x takes the default, or gives null where there is none.
  const struct {
    Value x;
    Value with, without;
  } cases[] = {
      {std::string("A"), std::int64_t{1}, std::int64_t{1}},
      {Null{}, std::int64_t{0}, Null{}},
      {std::string("B"), std::int64_t{0}, Null{}},
  };
  for (const auto& c : cases) {
    Row r = make_row({{"x", c.x}});
    EvalScope s;
    s.add_input("row", r);
    expect_value(eval_compiled(with_default, s).get(), c.with);
    expect_value(eval_compiled(without_default, s).get(), c.without);
  }
  // A field reference among the pairs leaves the call to the library.
  CompiledExpr dynamic = compile_expr(call("decode_map", bare("x"), call("list", lit("A"), bare("y"))));
  EXPECT_TRUE(std::holds_alternative<CompiledExpr::Call>(dynamic.form));
  Row r = make_row({{"x", std::string("A")}, {"y", std::int64_t{5}}});
  EvalScope s;
  s.add_input("row", r);
  expect_value(eval_compiled(dynamic, s).get(), std::int64_t{5});
}

TEST(BuildDecodeTable, NeedsAnEvenListOfLiterals) {
  // Refused are an odd number of items, an upper-case LIST and a node that is no call. An empty
  // list is accepted and gives an empty table.
  EXPECT_FALSE(build_decode_table(call("list", lit("A"))));
  EXPECT_FALSE(build_decode_table(call("LIST", lit("A"), lit(1))));
  EXPECT_FALSE(build_decode_table(lit(1)));
  auto empty = build_decode_table(call("list"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->table.empty());
  // Keys are the text of the literals: 1 and "1" meet at "1", where the first entry stays, and
  // null is filed under "".
  auto t = build_decode_table(call("list", lit(1), lit("int"), lit("1"), lit("text"), lit_null(), lit("null")));
  ASSERT_TRUE(t);
  expect_value(t->table.at("1"), std::string("int"));
  expect_value(t->table.at(""), std::string("null"));
}

TEST(EvalCompiled, VariablesAndBorrowing) {
  Variables vars{{"region", std::string("north")}};
  Row r = make_row({{"x", std::int64_t{7}}});
  EvalScope s;
  s.variables = &vars;
  s.add_input("row", r);
  expect_value(eval_compiled(compile_expr(call("var", lit("region"))), s).get(), std::string("north"));
  expect_value(eval_compiled(compile_expr(call("VAR", lit("region"))), s).get(), std::string("north"));
  expect_value(eval_compiled(compile_expr(call("var")), s).get(), Null{});
  ValueRef x = eval_compiled(compile_expr(bare("x")), s);
  EXPECT_TRUE(x.is_borrowed());
  // The result points straight into the row, so the row must outlive it and stay unchanged
  // meanwhile. A computed sum has no such place and is not borrowed.
  EXPECT_EQ(&x.get(), row_get(r, "x"));
  EXPECT_FALSE(eval_compiled(compile_expr(bin(B::ADD, bare("x"), lit(1))), s).is_borrowed());
}

TEST(EvalCompiled, PositionCacheFollowsChangingLayouts) {
  // One compiled expression serves the three rows, with b at position 1, then 0, then absent.
  // Reusing position 1 on r2 unchecked would return the 4 of a instead of 3. The second round
  // starts from whatever r3 left in the cache.
  CompiledExpr e = compile_expr(field("row", "b"));
  Row r1 = make_row({{"a", std::int64_t{1}}, {"b", std::int64_t{2}}});
  Row r2 = make_row({{"b", std::int64_t{3}}, {"a", std::int64_t{4}}});
  Row r3 = make_row({{"a", std::int64_t{5}}});
  for (int round = 0; round < 2; ++round) {
    for (auto [row, want] : {std::pair<Row*, Value>{&r1, std::int64_t{2}}, {&r2, std::int64_t{3}}, {&r3, Null{}}}) {
      EvalScope s;
      s.add_input("row", *row);
      expect_value(eval_compiled(e, s).get(), want);
    }
  }
}

TEST(EvalCompiled, ListFunctionsMatchTheTreeForms) {
  Row r = make_row({{"xs", json_value("[1, 2, 3]")}, {"txt", std::string("[1,2,3]")}, {"ys", json_value("[10, 20]")}});
  EvalScope s;
  s.add_input("row", r);
  expect_value(eval_compiled(compile_expr(call("map", bare("xs"), lambda("n", bin(B::MUL, larg("n"), lit(2))))), s).get(),
               json_value("[2, 4, 6]"));
  expect_value(eval_compiled(compile_expr(call("map", bare("txt"), lambda("n", larg("n")))), s).get(), Null{});
  // The inner lambda reads the outer x. For x = 1 it keeps y > 10, which is 20; for x = 2 and 3
  // the bounds 20 and 30 leave nothing.
  ExprNode nested = call("map", bare("xs"),
                         lambda("x", call("filter", bare("ys"), lambda("y", bin(B::GT, larg("y"), bin(B::MUL, larg("x"), lit(10)))))));
  expect_value(eval_compiled(compile_expr(nested), s).get(), json_value("[[20], [], []]"));
}

// ---- differential: tree and compiled evaluation agree ----

struct Fixture {
  Row main = make_row({{"i", std::int64_t{7}},
                       {"neg", std::int64_t{-3}},
                       {"f", 2.5},
                       {"d", dec("1.50")},
                       {"s", std::string("abc")},
                       {"num", std::string(" 12 ")},
                       {"zero", std::string("0")},
                       {"n", Null{}},
                       {"b", true},
                       {"j", json_value(R"({"a": [1, 2, 3], "k": "v"})")},
                       {"xs", json_value("[3, null, 1.5, \"2\", 0]")},
                       {"date", Value{Date{"2024-02-01"}}}});
  // i and s repeat here with other contents, so an evaluator that took a bare name from the wrong
  // input would disagree with the other.
  Row other = make_row({{"i", std::int64_t{100}}, {"s", std::string("zzz")}});
  Row tr = make_row({{"t", std::int64_t{42}}});
  Variables vars{{"region", std::string("north")}, {"limit", std::int64_t{5}}};
  EvalScope scope() const {
    EvalScope s;
    // The scope keeps a pointer to the fixture's variables, so the fixture must outlive the scopes
    // it hands out.
    s.variables = &vars;
    s.add_input("main", main).add_input("other", other).add_input("__transforms__", tr);
    s.main_input = "main";
    return s;
  }
};

std::vector<ExprNode> table_of_trees() {
  std::vector<ExprNode> t;
  auto add = [&](ExprNode e) { t.push_back(std::move(e)); };
  // Fifteen operators with six operand pairs give 90 trees. The pair 3 and 0 is constant, so
  // compiling it, division and modulo by zero included, must lead to what the tree gives.
  for (B op : {B::ADD, B::SUB, B::MUL, B::DIV, B::MOD, B::EQ, B::NE, B::LT, B::LTE, B::GT, B::GTE, B::AND, B::OR,
               B::CONCAT, B::COALESCE}) {
    add(bin(op, bare("i"), bare("f")));
    add(bin(op, bare("d"), bare("i")));
    add(bin(op, bare("s"), bare("n")));
    add(bin(op, bare("num"), bare("i")));
    add(bin(op, lit(3), lit(0)));
    add(bin(op, bare("zero"), bare("b")));
  }
  add(un(UnaryOperator::NEG, bare("i")));
  add(un(UnaryOperator::NOT, bare("n")));
  add(un(UnaryOperator::NEG, lit(2.5)));
  add(field("other", "s"));
  add(field("main", "missing"));
  add(bare("t"));
  add(bare("s"));
  add(cast(bare("num"), "int"));
  add(cast(bare("d"), "float"));
  add(cast(lit("1.22"), "decimal"));
  add(cast(bare("date"), "date"));
  add(access(bare("j"), "k"));
  add(access(bare("s"), "k"));
  add(is_null_node(bare("n")));
  add(coalesce(nodes(bare("n"), bare("missing"), bare("f"))));
  add(coalesce({}));
  ExprNode dflt = lit("none");
  // With i = 7 the first condition fails and the second holds, giving "mid". The third would hold
  // as well, so the order of the branches matters.
  add(case_when([] {
    std::vector<std::pair<ExprNode, ExprNode>> b;
    b.emplace_back(bin(B::GT, bare("i"), lit(10)), lit("big"));
    b.emplace_back(bin(B::GT, bare("i"), lit(5)), lit("mid"));
    b.emplace_back(bin(B::GT, bare("i"), lit(0)), lit("small"));
    return b;
  }(), &dflt));
  add(call("var", lit("region")));
  // The name is itself an expression: "lim" joined with "it" finds the variable limit, which is 5.
  add(call("var", bin(B::CONCAT, lit("lim"), lit("it"))));
  add(call("VAR", bare("s")));
  add(call("abs", bare("neg")));
  add(call("round", bare("d"), lit(1)));
  add(call("max", bare("xs")));
  add(call("min", bare("i"), bare("f"), bare("n")));
  add(call("coalesce", bare("n"), bare("i")));
  add(call("iif", bare("zero"), lit(1), lit(2)));
  add(call("to_json", bare("j")));
  add(call("get_path", bare("j"), lit("a.1")));
  // 7 and "7" have the same key text, so both evaluators have to settle on the same one of the two
  // pairs.
  add(call("decode_map", bare("i"), call("list", lit(7), lit("seven"), lit("7"), lit("text")), lit("other")));
  add(call("decode_map", bare("n"), call("list", lit("a"), lit(1)), lit(0)));
  add(call("decode_map", bare("s"), call("list", lit("abc"), bare("i"))));
  add(call("sum", bare("xs")));
  add(call("count", bare("xs")));
  add(call("filter", bare("xs"), lambda("x", larg("x"))));
  add(call("map", access(bare("j"), "a"), lambda("x", bin(B::ADD, larg("x"), bare("i")))));
  add(call("sum", bare("xs"), lambda("x", larg("x"))));
  add(call("count", bare("xs"), lambda("x", bin(B::GT, larg("x"), lit(1)))));
  add(call("any", bare("xs"), lambda("x", is_null_node(larg("x")))));
  add(call("all", bare("xs"), lambda("x", larg("x"))));
  add(call("map", bare("s"), lambda("x", larg("x"))));
  // A lambda standing on its own, outside a list function, must also come out the same in both.
  add(call("lambda", lit("x"), lit(1)));
  return t;
}

void expect_same(const ExprNode& tree, const EvalScope& scope, const std::string& label) {
  Value by_tree = eval_expr(tree, scope);
  CompiledExpr compiled = compile_expr(tree);
  // The value is copied out within this statement, while the temporary result that may own it
  // still exists.
  Value by_compiled = eval_compiled(compiled, scope).get();
  EXPECT_TRUE(same_value(by_tree, by_compiled))
      << label << ": tree " << value_to_text(by_tree) << " (" << by_tree.index() << "), compiled "
      << value_to_text(by_compiled) << " (" << by_compiled.index() << ")";
  // A second evaluation runs on warm position caches.
  EXPECT_TRUE(same_value(by_tree, eval_compiled(compiled, scope).get())) << label << " (warm)";
}

TEST(CompiledDifferential, TableOfTreesAgrees) {
  Fixture fx;
  EvalScope scope = fx.scope();
  auto trees = table_of_trees();
  for (std::size_t i = 0; i < trees.size(); ++i) expect_same(trees[i], scope, "tree #" + std::to_string(i));
}

ExprNode random_tree(std::mt19937& rng, int depth) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The fourteen names go with the two pick(14) calls below; a name added here is not drawn until
  // both bounds are raised. "missing" is in no row, and "t" is found just in the transforms row.
  static const char* fields[] = {"i", "neg", "f", "d", "s", "num", "zero", "n", "b", "j", "xs", "date", "t", "missing"};
  // Depth falls by one per nested call, so recursion ends in a leaf at depth 0 at the latest; one
  // draw in four ends it sooner.
  if (depth == 0 || pick(4) == 0) {
    switch (pick(6)) {
      case 0: return lit(pick(7) - 3);
      case 1: return lit(pick(2) == 0 ? 0.5 : -1.25);
      case 2: return lit(pick(2) == 0 ? "abc" : "1.5");
      case 3: return lit_null();
      case 4: return field(pick(2) ? "main" : "other", fields[pick(14)]);
      default: return bare(fields[pick(14)]);
    }
  }
  switch (pick(9)) {
    case 0:
    case 1:
    // The cast relies on the operators being numbered 0 to 14 without gaps. Binary nodes hold
    // three of the nine cases, so they come up most often.
    case 2: return bin(static_cast<B>(pick(15)), random_tree(rng, depth - 1), random_tree(rng, depth - 1));
    case 3: return un(pick(2) ? UnaryOperator::NOT : UnaryOperator::NEG, random_tree(rng, depth - 1));
    case 4: {
      static const char* types[] = {"int", "float", "decimal", "text", "bool", "date", "json"};
      return cast(random_tree(rng, depth - 1), types[pick(7)]);
    }
    case 5: return coalesce(nodes(random_tree(rng, depth - 1), random_tree(rng, depth - 1)));
    case 6: {
      ExprNode d = random_tree(rng, depth - 1);
      std::vector<std::pair<ExprNode, ExprNode>> b;
      b.emplace_back(random_tree(rng, depth - 1), random_tree(rng, depth - 1));
      return case_when(std::move(b), pick(2) ? &d : nullptr);
    }
    case 7: {
      static const char* fns[] = {"abs", "round", "max", "min", "coalesce", "iif", "to_int", "sum", "count"};
      // Two arguments go to whichever function is drawn, abs included, so calls with an unusual
      // number of arguments are compared too.
      return call(fns[pick(9)], random_tree(rng, depth - 1), random_tree(rng, depth - 1));
    }
    default: {
      static const char* lfns[] = {"filter", "map", "count", "any", "all", "sum"};
      return call(lfns[pick(6)], bare("xs"), lambda("x", bin(static_cast<B>(pick(15)), larg("x"), random_tree(rng, depth - 1))));
    }
  }
}

TEST(CompiledDifferential, RandomTreesAgree) {
  Fixture fx;
  EvalScope scope = fx.scope();
  // The fixed seed repeats the same trees from run to run of one build, so the number in a failure
  // label leads back to its tree.
  std::mt19937 rng(20240601);
  for (int i = 0; i < 2000; ++i) {
    ExprNode tree = random_tree(rng, 4);
    expect_same(tree, scope, "random #" + std::to_string(i));
  }
}

}  // namespace
}  // namespace kx
