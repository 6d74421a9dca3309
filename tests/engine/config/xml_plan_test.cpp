#include "engine/config/xml_plan.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"

namespace kx {
namespace xml_plan_test {

using testing::ErrorCase;
using testing::J;

TEST(XmlPlan, EmptyObjectIsALegacyPlanWithTheDefaults) {
  auto plan = read_xml_plan(J("{}"));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->output_field, "xml_output");
  EXPECT_EQ(plan->root_element, "record");
  EXPECT_TRUE(plan->xml_declaration);
  EXPECT_EQ(plan->encoding, "UTF-8");
  EXPECT_FALSE(plan->pretty);
  EXPECT_EQ(plan->on_error, "reject");
  EXPECT_FALSE(plan->validate);
  EXPECT_TRUE(plan->tree.empty());
  EXPECT_TRUE(plan->legacy.empty());
  EXPECT_TRUE(plan->mappings.empty());
  EXPECT_EQ(xml_plan_root_name(*plan), "record");
  EXPECT_TRUE(xml_plan_declarations(*plan).empty());
}

TEST(XmlPlan, ReadsTreeLegacyAndMappings) {
  auto plan = read_xml_plan(J(R"j({"root_element": "orders", "pretty": true,
    "tree": [{"xmlName": "order", "kind": "group", "iterHandle": "input", "groupBy": null,
              "children": [{"xmlName": "id", "kind": "attribute", "sourceHandle": "input", "sourceField": "id"},
                           ["total", "", "", [], null, null, [{"handle": "input", "field": "qty"}], null, null,
                            {"kind": "FieldRef"}, null]]}],
    "legacy": [{"xmlName": "n", "sourceField": "name", "namespace": "x", "children": null},
               ["g", "", "group", "", "", "empty", [["c", "code"]]]],
    "mappings": {"input": {"fields": [{"sourceField": "id"}, ["code"]], "dedup": true}, "lookup": [[], false]}})j"));
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->tree.size(), 1u);
  const XmlTreeNode& order = plan->tree[0];
  EXPECT_EQ(order.iterHandle, "input");
  EXPECT_FALSE(order.groupBy);
  ASSERT_EQ(order.children.size(), 2u);
  EXPECT_EQ(order.children[0].kind, "attribute");
  EXPECT_EQ(order.children[0].sourceField, "id");
  const XmlTreeNode& total = order.children[1];
  EXPECT_FALSE(total.sourceHandle);
  ASSERT_TRUE(total.sources);
  EXPECT_EQ((*total.sources)[0].field, "qty");
  ASSERT_TRUE(total.exprIr);
  EXPECT_FALSE(total.conditionIr);

  ASSERT_EQ(plan->legacy.size(), 2u);
  EXPECT_EQ(plan->legacy[0].ns, "x");
  EXPECT_EQ(plan->legacy[0].nullable, "omit");
  EXPECT_FALSE(plan->legacy[0].children);
  ASSERT_TRUE(plan->legacy[1].children);
  EXPECT_EQ((*plan->legacy[1].children)[0].sourceField, "code");
  EXPECT_EQ((*plan->legacy[1].children)[0].nullable, "omit");

  ASSERT_EQ(plan->mappings.size(), 2u);
  EXPECT_TRUE(plan->mappings.at("input").dedup);
  ASSERT_EQ(plan->mappings.at("input").fields.size(), 2u);
  EXPECT_EQ(plan->mappings.at("input").fields[1].sourceField, "code");
  EXPECT_FALSE(plan->mappings.at("lookup").dedup);
}

TEST(XmlPlan, ReadFailuresGiveTheFirstErrorText) {
  const ErrorCase cases[] = {
      {R"j({"tree": null})j", "invalid type: null, expected a sequence"},
      {R"j({"validate": "true"})j", "invalid type: string \"true\", expected a boolean"},
      {R"j({"tree": [{"children": null}]})j", "invalid type: null, expected a sequence"},
      {R"j({"tree": [{"sources": [3]}]})j", "invalid type: integer `3`, expected struct XmlSourceRef"},
      {R"j({"tree": [{"conditionIr": true}]})j",
       "invalid type: boolean `true`, expected internally tagged enum ExprNode"},
      {R"j({"legacy": [{"children": [1]}]})j", "invalid type: integer `1`, expected struct XmlLegacyNode"},
      {R"j({"mappings": []})j", "invalid type: sequence, expected a map"},
      {R"j({"mappings": {"input": "x"}})j", "invalid type: string \"x\", expected struct XmlMapping"},
      {R"j({"mappings": {"input": {"fields": [1]}}})j", "invalid type: integer `1`, expected struct XmlMappingField"},
      {R"j({"mappings": {"input": {"fields": [["a", "b"]]}}})j", "invalid length 2, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct XmlPlan"},
  };
  testing::expect_read_errors(read_xml_plan, cases);
}

TEST(XmlPlan, RootNameAndDeclarationsFollowTheNamespaceSettings) {
  auto plan = read_xml_plan(J(R"j({"root_element": "doc", "root_ns_prefix": "p", "root_namespace": "urn:a",
    "namespaces": "  xs = http://www.w3.org/2001/XMLSchema \nbroken line\n=urn:x\nq=\n xsi=urn:i"})j"));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(xml_plan_root_name(*plan), "p:doc");
  EXPECT_EQ(xml_plan_declarations(*plan),
            (std::vector<std::string>{R"(xmlns:p="urn:a")", R"(xmlns:xs="http://www.w3.org/2001/XMLSchema")",
                                      R"(xmlns:xsi="urn:i")"}));
  plan->root_ns_prefix.clear();
  plan->namespaces.clear();
  EXPECT_EQ(xml_plan_root_name(*plan), "doc");
  EXPECT_EQ(xml_plan_declarations(*plan), std::vector<std::string>{R"(xmlns="urn:a")"});
  plan->root_namespace = R"(urn:a"b&c)";
  EXPECT_EQ(xml_plan_declarations(*plan), std::vector<std::string>{R"(xmlns="urn:a&quot;b&amp;c")"});
}

}  // namespace
}  // namespace kx
