/*
 * Checks the small records that describe fields and key pairs: named expressions, left/right key
 * pairs and typed columns. Two error policies sit side by side here: the expression and column
 * readers return an error text, while the key pair reader swallows the failure and returns an
 * empty list. The column tests go on from reading to the physical names derived from the result.
 */
#include "engine/config/field_records.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"
#include "engine/json/record_reader.hpp"

namespace kx {
namespace field_records_test {

using testing::ErrorCase;
using testing::J;

TEST(FieldExpr, ReadsNameAndExpressionInBothForms) {
  // The list mixes an object and an array on purpose: the form is chosen per element, not once for
  // the whole list.
  auto fields = read_json_value<std::vector<FieldExpr>>(
      J(R"j([{"name": "total", "expr": {"kind": "FieldRef", "name": "a"}}, ["tax", {"kind": "Literal"}]])j"));
  ASSERT_TRUE(fields) << fields.error();
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[0].name, "total");
  EXPECT_EQ((*fields)[0].expr.json["name"], "a");
  EXPECT_EQ((*fields)[1].expr.json["kind"], "Literal");

  const ErrorCase cases[] = {
      {R"j({"name": "total"})j", "missing field `expr`"},
      {R"j(["total"])j", "invalid length 1, expected struct FieldExpr with 2 elements"},
      {R"j({"name": "t", "expr": null})j", "invalid type: null, expected internally tagged enum ExprNode"},
      {R"j({"name": "t", "expr": {"kind": null}})j", "invalid type: null, expected variant identifier"},
  };
  testing::expect_read_errors(read_field_expr, cases);
}

TEST(CompositeKeyRaw, SettingGivesPairsWithoutEmptyOnesAndNothingOnFailure) {
  const CompositeKeyRaw pair{"id", "cust_id"};
  struct Case {
    Json setting;
    std::vector<CompositeKeyRaw> pairs;
  };
  // `J` parses its text into a JSON value, while `Json(...)` holds the same text as a JSON string,
  // so both forms of a setting are covered. A pair is dropped when both sides are empty; {"", "x"}
  // stays. One bad element or trailing text empties the whole result, even if a pair before it was
  // readable.
  const Case cases[] = {
      {J(R"j([{"left": "id", "right": "cust_id"}, {"left": "", "right": ""}])j"), {pair}},
      {Json(R"j([{"left": "id", "right": "cust_id"}, {}])j"), {pair}},
      {Json(R"j([["id", "cust_id"], ["", "x"]])j"), {pair, {"", "x"}}},
      {Json("not json"), {}},
      {Json(R"j([{"left": "id"}] tail)j"), {}},
      {J(R"j([{"left": 1}])j"), {}},
      {J("null"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.dump());
    EXPECT_EQ(composite_keys_from_setting(c.setting), c.pairs);
  }
}

TEST(FieldType, ReadsColumnsAndNamesTheSchemaErrors) {
  // Array order is name, physical, type, transform, so "Date" in the second place is the physical
  // name and "date" the type.
  auto fields = field_types_from_config(J(R"j({"fields": [{"name": "amount", "type": "decimal"},
    ["when", "Date", "date", "to_date"]]})j"));
  ASSERT_TRUE(fields) << fields.error();
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[0].physical, "");
  EXPECT_EQ((*fields)[0].transform, "");
  EXPECT_EQ(field_type_physical_name((*fields)[0]), "amount");
  EXPECT_EQ(field_type_physical_name((*fields)[1]), "Date");
  EXPECT_EQ((*fields)[1].transform, "to_date");

  // A null config or one without `fields` means no columns, but a `fields` key that is present and
  // null is an error, as the first case below shows.
  for (const char* config : {"null", "{}", R"j({"other": 1})j"}) {
    auto none = field_types_from_config(J(config));
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
  }
  // The array ["amount"] fails at index 2, not 1, because the physical name at index 1 has a
  // default and `type` does not.
  const ErrorCase cases[] = {
      {R"j({"fields": null})j", "invalid fields schema: invalid type: null, expected a sequence"},
      {R"j({"fields": [["amount"]]})j",
       "invalid fields schema: invalid length 2, expected struct FieldType with 4 elements"},
      {R"j({"fields": [{"name": "a"}]})j", "invalid fields schema: missing field `type`"},
  };
  testing::expect_read_errors(field_types_from_config, cases);
}

TEST(FieldType, PhysicalNamesFallBackToTheFieldName) {
  const std::vector<FieldType> fields{{.name = "amount", .physical = "AMT"}, {.name = "id", .physical = ""}};
  EXPECT_EQ(field_physical_names(fields), (std::vector<std::string>{"AMT", "id"}));
}

}  // namespace
}  // namespace kx
