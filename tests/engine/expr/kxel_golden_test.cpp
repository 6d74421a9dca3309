// The designer's golden KXEL trees evaluated by the engine: every tree of the fixture, run by the
// tree walker and by the compiled form over the fixture's row, gives the value the fixture expects.
// The same fixture checks on the designer's side that its compiler writes exactly these trees.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/source_paths.hpp"
#include "engine/expr/compiled.hpp"
#include "engine/expr/eval_scope.hpp"
#include "engine/expr/evaluate.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace kxel_golden_test {

std::string kind_name(const Value& v) {
  static constexpr const char* names[] = {"Null", "Bool", "Int", "Float", "Decimal", "String", "Date", "DateTime", "Json"};
  return names[static_cast<int>(value_kind(v))];
}

Json load_golden() {
  std::ifstream in(std::string(kx::test_paths::source_dir()) + "/tests/fixtures/kxel/golden.json");
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  return parsed ? *parsed : Json::object();
}

TEST(KxelGolden, DesignerTreesEvaluateToTheExpectedValues) {
  const Json golden = load_golden();
  Row row = row_new();
  for (const auto& [name, value] : golden.at("row").items()) row_set(row, name, json_to_value(Json(value)));
  EvalScope scope;
  scope.add_input("row", row);

  ASSERT_GE(golden.at("cases").size(), 40u);
  for (const Json& c : golden.at("cases")) {
    const std::string text = c.at("text").get<std::string>();
    auto tree = expr_node_from_json(c.at("tree"));
    ASSERT_TRUE(tree.has_value()) << text << ": " << tree.error();
    const Value walked = eval_expr(*tree, scope);
    const Value compiled = eval_compiled(compile_expr(*tree), scope).take();
    for (const Value* got : {&walked, &compiled}) {
      EXPECT_EQ(kind_name(*got), c.at("type").get<std::string>()) << text;
      EXPECT_EQ(value_to_text(*got), c.at("value").get<std::string>()) << text;
    }
  }
}

TEST(KxelGolden, IntegerLiteralBeyondTwoToTheFiftyThreeKeepsItsDigits) {
  auto tree = expr_node_from_text(R"({"kind":"Literal","value":9007199254740993})");
  ASSERT_TRUE(tree.has_value());
  const Value v = eval_expr(*tree, EvalScope{});
  ASSERT_EQ(kind_name(v), "Int");
  EXPECT_EQ(std::get<std::int64_t>(v), 9007199254740993);
}

}  // namespace
}  // namespace kx
