/*
 * Feeds inline JSON to read_agg_config_struct and checks the record it fills or the exact text it
 * fails with. A function entry may be an object, matched by key, or an array, matched by position,
 * and both forms end up in the same list in input order. Optional members that are absent take
 * defaults, while required ones stop the read with an error.
 */
#include "engine/config/agg_config.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"

namespace kx {
namespace agg_config_test {

using testing::ErrorCase;
using testing::J;

TEST(AggConfigStruct, EmptyObjectHasNoFunctionsAndNoGroupCondition) {
  auto cfg = read_agg_config_struct(J("{}"));
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_TRUE(cfg->functions.empty());
  EXPECT_FALSE(cfg->having);
}

TEST(AggConfigStruct, ReadsFunctionsByKeyAndByPosition) {
  // The positional order is field, fn, alias, filter, separator. In the second entry the null
  // therefore means no filter and " | " is the separator.
  auto cfg = read_agg_config_struct(J(R"({
    "functions": [
      {"field": "name", "fn": "string_agg", "alias": "names", "filter": {"kind": "IsNotNull"}},
      ["amount", "sum", "total", null, " | "],
      {"fn": "count", "alias": "n", "filter": null}],
    "having": {"kind": "BinaryOp", "op": "GT"}})"));
  ASSERT_TRUE(cfg) << cfg.error();
  ASSERT_EQ(cfg->functions.size(), 3u);
  EXPECT_EQ(cfg->functions[0].fn, "string_agg");
  // No separator key was given, so the default ", " applies.
  EXPECT_EQ(cfg->functions[0].separator, ", ");
  ASSERT_TRUE(cfg->functions[0].filter);
  EXPECT_EQ(cfg->functions[0].filter->json["kind"], "IsNotNull");
  EXPECT_EQ(cfg->functions[1].field, "amount");
  EXPECT_EQ(cfg->functions[1].alias, "total");
  EXPECT_FALSE(cfg->functions[1].filter);
  EXPECT_EQ(cfg->functions[1].separator, " | ");
  // A count needs no input column: an absent field reads as an empty string, not as an error.
  EXPECT_EQ(cfg->functions[2].field, "");
  EXPECT_FALSE(cfg->functions[2].filter);
  ASSERT_TRUE(cfg->having);
  EXPECT_EQ(cfg->having->json["op"], "GT");
}

TEST(AggConfigStruct, ReadFailuresGiveTheFirstErrorText) {
  // Absent and null differ: a function without separator gets the default, but an explicit null
  // fails, whereas a null filter is accepted. In the three-element array, [] fills functions, null
  // leaves having empty, and 1 has no member left to take it.
  const ErrorCase cases[] = {
      {R"({"functions": [{"field": "a", "fn": "sum"}]})", "missing field `alias`"},
      {R"({"functions": [["amount", "sum"]]})", "invalid length 2, expected struct AggFunction with 5 elements"},
      {R"({"functions": [["amount"]]})", "invalid length 1, expected struct AggFunction with 5 elements"},
      {R"({"functions": [{"fn": "string_agg", "alias": "s", "separator": null}]})",
       "invalid type: null, expected a string"},
      {R"({"functions": [{"fn": "sum", "alias": "s", "filter": []}]})",
       "invalid type: sequence, expected internally tagged enum ExprNode"},
      {R"({"having": {"op": "GT"}})", "missing field `kind`"},
      {R"([[], null, 1])", "invalid length 3, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct AggConfigStruct"},
  };
  testing::expect_read_errors(read_agg_config_struct, cases);
}

}  // namespace
}  // namespace kx
