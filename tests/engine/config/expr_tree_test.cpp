/*
 * Checks that an expression tree is accepted as an object with a `kind` tag and kept as the JSON
 * it came from, while other shapes give a fixed error text.
 */
#include "engine/config/expr_tree.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"

namespace kx {
namespace expr_tree_test {

using testing::ErrorCase;
using testing::J;

TEST(ExprTree, KeepsATaggedObjectAsWritten) {
  auto tree = read_expr_tree(J(R"j({"name": "a", "kind": "FieldRef", "extra": [1, {"z": 1, "a": 2}]})j"));
  ASSERT_TRUE(tree) << tree.error();
  // Comparing the dumped text also pins the key order: `z` has to stay before `a`, and `name`
  // before `kind`.
  EXPECT_EQ(tree->json.dump(), R"j({"name":"a","kind":"FieldRef","extra":[1,{"z":1,"a":2}]})j");
}

TEST(ExprTree, RefusesValuesThatAreNotTaggedObjects) {
  // The tag's key is matched by exact case, so `Kind` counts as missing.
  const ErrorCase cases[] = {
      {"null", "invalid type: null, expected internally tagged enum ExprNode"},
      {R"j(["FieldRef", "a"])j", "invalid type: sequence, expected internally tagged enum ExprNode"},
      {R"j("row.a")j", "invalid type: string \"row.a\", expected internally tagged enum ExprNode"},
      {R"j({})j", "missing field `kind`"},
      {R"j({"Kind": "Literal"})j", "missing field `kind`"},
      {R"j({"kind": {"x": 1}})j", "invalid type: map, expected variant identifier"},
  };
  testing::expect_read_errors(read_expr_tree, cases);
}

}  // namespace
}  // namespace kx
