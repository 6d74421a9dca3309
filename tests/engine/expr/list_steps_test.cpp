/*
 * Checks the list helpers of expressions: turning JSON elements into values, mapping a lambda body
 * over a list, and reading a variable's allowed texts. The mapping runs once over the expression
 * tree and once over its compiled form, and both must return the same JSON. A work row carries the
 * current element to the body, while other names come from the outer scope.
 */
#include <gtest/gtest.h>

#include "engine/expr/compiled.hpp"
#include "engine/expr/list_steps.hpp"
#include "expr_builders.hpp"

namespace kx {
namespace list_steps_test {

using namespace test;

TEST(JsonListToValues, ConvertsEachElement) {
  // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit Int, so it becomes a Float.
  // 1.0 stays a Float although it is whole.
  auto values = json_list_to_values(Json::parse(R"([null, true, -1, 18446744073709551615, 1.0, "s", [1], {}])"));
  ASSERT_EQ(values.size(), 8u);
  const ValueKind want[] = {ValueKind::Null,  ValueKind::Bool,   ValueKind::Int,  ValueKind::Float,
                            ValueKind::Float, ValueKind::String, ValueKind::Json, ValueKind::Json};
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(value_kind(values[i]), want[i]) << i;
  EXPECT_TRUE(json_list_to_values(Json::array()).empty());
}

TEST(LambdaMap, TreeAndCompiledBodiesMapEveryElement) {
  Row outer = make_row({{"k", std::int64_t{10}}});
  EvalScope scope;
  scope.add_input("row", outer);
  // The body takes x from the work row and k from the outer row, so element 1 gives 1 + 10 = 11
  // and null gives null.
  ExprNode body = make_binary(BinaryOperator::ADD, call("lambda_arg", lit("x")), bare("k"));
  CompiledExpr compiled = compile_expr(body);
  Json list = Json::parse("[1, 2, null]");

  // After the map, x still holds the last element, null, and the unrelated column is untouched.
  Row work = make_row({{"other", std::string("kept")}});
  Json by_tree = lambda_map_tree(list, LambdaTreeContext{work, "x", scope, body});
  EXPECT_EQ(by_tree.dump(), "[11,12,null]");
  EXPECT_TRUE(is_null(*row_get(work, "x")));
  EXPECT_EQ(std::get<std::string>(*row_get(work, "other")), "kept");

  Row work2 = row_new();
  EXPECT_EQ(lambda_map_compiled(list, LambdaCompiledContext{work2, "x", scope, compiled}).dump(), "[11,12,null]");

  // With an empty list x is never written, so looking it up finds no column at all rather than a
  // Null.
  Row work3 = row_new();
  ExprNode counting = call("lambda_arg", lit("x"));
  EXPECT_EQ(lambda_map_tree(Json::array(), LambdaTreeContext{work3, "x", scope, counting}).dump(), "[]");
  EXPECT_EQ(row_get(work3, "x"), nullptr);
}

TEST(VariableAllowedTexts, AcceptsOnlyTexts) {
  auto ok = variable_allowed_texts("mode", Json::parse(R"(["a", "b"])"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{"a", "b"}));
  auto bad = variable_allowed_texts("mode", Json::parse(R"(["a", 1])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "variable mode: \"allowed\" must contain texts");
}

}  // namespace
}  // namespace kx
