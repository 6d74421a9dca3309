/*
 * Runs `cmd::kxel_explain` on expression trees written as JSON and checks both the explanation and
 * the error texts. The command takes the expression, the rows keyed by input name, optional
 * variables as text and one more optional left empty here. An explanation is a tree in which "v"
 * is a node's value and "c" lists its operands in order. Bad arguments are reported one at a time,
 * the expression first, then the rows, then the variables.
 */
#include "commands/kxel_explain.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/json/json.hpp"

namespace kx {
namespace kxel_explain_test {

// price * qty + bonus, with the variable "bonus".
constexpr const char* kTotal = R"({"kind": "BinaryOp", "op": "ADD",
  "left": {"kind": "BinaryOp", "op": "MUL", "left": {"kind": "DirectFieldRef", "field": "price"},
           "right": {"kind": "FieldRef", "input": "order", "field": "qty"}},
  "right": {"kind": "FunctionCall", "name": "var", "args": [{"kind": "Literal", "value": "bonus"}]}})";

// With price 4, qty 3 and bonus 5 the inner product is 12 and the root is 17. `DirectFieldRef`
// reads from "row", while `FieldRef` names its input, "order".
TEST(KxelExplain, ExplainsEachSubExpressionOnTheSampleRows) {
  auto reply = cmd::kxel_explain(kTotal, R"({"row": {"price": 4}, "order": {"qty": 3}})",
                                 std::string(R"({"bonus": 5})"), std::nullopt);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_TRUE(reply->is_string());  // the explanation travels as JSON text
  const Json tree = Json::parse(reply->get<std::string>());
  EXPECT_EQ(tree.at("v"), 17) << tree.dump();
  ASSERT_EQ(tree.at("c").size(), 2u) << tree.dump();
  EXPECT_EQ(tree["c"][0], Json::parse(R"({"v": 12, "c": [{"v": 4, "c": []}, {"v": 3, "c": []}]})"))
      << tree.dump();
  EXPECT_EQ(tree["c"][1].at("v"), 5) << tree.dump();
  // None of the sample values holds a space, so a space found here could only come from
  // pretty-printing.
  EXPECT_EQ(reply->get<std::string>().find(' '), std::string::npos);

  // Variables made of blanks only are accepted; they are not reported as broken JSON.
  auto literal =
      cmd::kxel_explain(R"({"kind": "Literal", "value": "x"})", "{}", std::string("   "), std::nullopt);
  ASSERT_TRUE(literal.has_value()) << literal.error();
  // Compared as text, so the order of "v" before "c" is fixed too.
  EXPECT_EQ(literal->get<std::string>(), R"({"v":"x","c":[]})");
}

// The rows of a node preview explained as the preview computed them: a tagged decimal
// is exact, so 0.10 * 3 is 0.3 and not the float product.
TEST(KxelExplain, TaggedDecimalsInTheRowsAreExact) {
  // In doubles 0.1 * 3 gives 0.30000000000000004, which would not equal 0.3 below.
  auto reply = cmd::kxel_explain(
      R"({"kind": "BinaryOp", "op": "MUL", "left": {"kind": "DirectFieldRef", "field": "amount"},
          "right": {"kind": "Literal", "value": 3}})",
      R"({"row": {"amount": {"$kx_decimal": "0.10"}}})", std::nullopt, std::nullopt);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(Json::parse(reply->get<std::string>()).at("v"), Json(0.3));
}

TEST(KxelExplain, ErrorsAreReportedInArgumentOrder) {
  struct Case {
    const char* expr;
    const char* inputs;
    std::optional<std::string> variables;
    std::string error_start;
  };
  const char* literal = R"({"kind": "Literal", "value": 1})";
  // The first four rows also carry "[]" as variables, which is a fault by itself, so their
  // expected text shows which check comes first.
  const Case cases[] = {
      {"{\"kind\": \"Nope\"}", "[]", "[]", "invalid expression tree: "},
      {R"({"kind": "Literal", "value": 1} {})", "[]", "[]", "invalid expression tree: trailing characters"},
      {literal, "[1]", "[]", "invalid input rows: invalid type: sequence, expected a map at line 1 column"},
      {literal, R"({"row": {"a": 1}, "second": 5, "third": 6})", "[]",
       "the row of \"second\" is not a JSON object"},
      {literal, R"({"row": {"a": 1}})", "[1, 2]",
       "invalid variables: invalid type: sequence, expected a map"},
      {literal, R"({"row": {"a": 1}})", "{\"a\": ", "invalid variables: "},
  };
  for (const Case& c : cases) {
    auto reply = cmd::kxel_explain(c.expr, c.inputs, c.variables, std::nullopt);
    ASSERT_FALSE(reply.has_value()) << c.expr << " " << c.inputs;
    EXPECT_TRUE(reply.error().starts_with(c.error_start)) << reply.error();
  }
}

}  // namespace
}  // namespace kx
