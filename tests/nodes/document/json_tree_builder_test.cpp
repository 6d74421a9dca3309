// The JSON serializer's leaf conversions and mapped fields.
#include <gtest/gtest.h>

#include "nodes/document/json_tree_builder.hpp"
#include "nodes/node_test_support.hpp"

namespace kx {
namespace json_tree_builder_test {

// Checks the values the JSON serializer writes, by calling its builders directly on rows held in
// memory. The first test runs a tree whose array node repeats its leaves for each row and tallies
// failed conversions by leaf key. The second maps one row through a flat field list, where a
// transform and a null rule decide each value.
TEST(JsonTreeBuilder, LeavesConvertToTheirTypeAndTallyWhatDoesNot) {
  GatheredRows gathered;
  for (const char* text : {"12", " 3.5 ", "twelve", "Si"})
    gathered["in"].push_back(test::text_row({{"v", std::string(text)}}));
  const HandleRowRefs collected = row_refs_of(gathered);
  SerPlan plan;
  plan.apply_types = true;
  auto leaf = [](const char* key, const char* type) {
    TreeNode n;
    n.key = key;
    n.type = type;
    n.sourceHandle = "in";
    n.sourceField = "v";
    return n;
  };
  TreeNode array;
  array.key = "rows";
  array.type = "array";
  array.iterHandle = "in";
  array.children = {leaf("n", "number"), leaf("b", "boolean"), leaf("s", "string")};
  plan.tree = {array};
  Variables variables;
  TreeExprs exprs;
  FailureTally warnings;
  // The context only points at the rows, plan, variables and tally, so these locals must outlive
  // the build.
  JsonBuildContext context{&collected, {}, &plan, &variables, &exprs, &warnings};
  EXPECT_EQ(build_json_tree_node(array, context)->dump(),
            R"([{"n":12,"b":"12","s":"12"},{"n":3.5,"b":" 3.5 ","s":" 3.5 "},)"
            R"({"n":"twelve","b":"twelve","s":"twelve"},{"n":"Si","b":true,"s":"Si"}])");
  // The string leaf has no entry. "n" fails on "twelve" and "Si", while "b" fails on "12", " 3.5 "
  // and "twelve"; each failed value stays in the output as its original text.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings.at("n").count, 2u);
  EXPECT_EQ(warnings.at("n").type, "number");
  EXPECT_EQ(warnings.at("b").count, 3u);
}

TEST(JsonTreeBuilder, MappedFieldsTransformAndApplyTheirNullRule) {
  const Row row = test::text_row({{"a", std::string(" 7 ")}, {"d", std::string("2024-01-02T03:04")}});
  auto field = [](const char* key, const char* source, const char* transform, std::optional<std::string> nullable = {}) {
    return FlowField{key, source, transform, std::move(nullable)};
  };
  // For an absent source, trim gives an empty text, to_int gives null, "omit" drops the key and
  // "empty" writes "". The last entry has no key and leaves nothing in the object.
  const std::vector<FlowField> fields = {
      field("i", "a", "to_int"),   field("t", "gone", "trim"),         field("g", "gone", "to_int"),
      field("o", "gone", "", "omit"), field("e", "gone", "", "empty"), field("day", "d", "to_date"),
      field("b", "a", "to_bool"),  field("", "a", "trim"),
  };
  EXPECT_EQ(flow_row_object(row, fields, "null").dump(),
            R"({"i":7,"t":"","g":null,"e":"","day":"2024-01-02","b":false})");
}

}  // namespace
}  // namespace kx
