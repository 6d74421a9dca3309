/*
 * Checks how data quality settings and results are read from JSON, and how a dimension name is
 * mapped to its weight. Settings are filled member by member over defaults, including inside the
 * nested weights and thresholds, so a partial object changes just what it names. Results are read
 * leniently about absent keys but strictly about value types. Failures are compared by their exact
 * text.
 */
#include "engine/config/dq_config.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"

namespace kx {
namespace dq_config_test {

using testing::ErrorCase;
using testing::J;

TEST(DqConfig, EmptyObjectOrArrayGivesTheDefaults) {
  // An empty array works here because every member has a default; a record with a required first
  // element would fail at length 0.
  for (const char* input : {"{}", "[]"}) {
    SCOPED_TRACE(input);
    auto cfg = read_dq_config(J(input));
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_TRUE(cfg->rules.empty());
    // The four default weights add up to 1: 0.3 + 0.3 + 0.2 + 0.2.
    EXPECT_DOUBLE_EQ(cfg->weights.completeness, 0.3);
    EXPECT_DOUBLE_EQ(cfg->weights.conformity, 0.3);
    EXPECT_DOUBLE_EQ(cfg->weights.consistency, 0.2);
    EXPECT_DOUBLE_EQ(cfg->weights.accuracy, 0.2);
    EXPECT_DOUBLE_EQ(cfg->thresholds.valid, 0.8);
    EXPECT_DOUBLE_EQ(cfg->thresholds.warning, 0.6);
    EXPECT_EQ(cfg->output_field, "_dq");
    EXPECT_FALSE(cfg->show_original);
    EXPECT_FALSE(cfg->score_before_repair);
  }
}

TEST(DqConfig, PartialWeightsAndThresholdsKeepTheOtherDefaults) {
  // The weights array is positional, so its two values replace completeness and conformity and
  // leave the other two at 0.2. The sum is then 2.4, and the reader keeps it as it is, without
  // scaling. The integer 1 is accepted for a floating-point threshold.
  auto cfg = read_dq_config(J(R"j({"weights": [1, 1], "thresholds": {"valid": 1},
    "rules": [{"id": "r", "field": "f", "dimension": "accuracy", "check_type": "not_null"}],
    "output_field": "quality", "show_original": true, "score_before_repair": true})j"));
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_DOUBLE_EQ(cfg->weights.completeness, 1.0);
  EXPECT_DOUBLE_EQ(cfg->weights.conformity, 1.0);
  EXPECT_DOUBLE_EQ(cfg->weights.consistency, 0.2);
  EXPECT_DOUBLE_EQ(cfg->weights.accuracy, 0.2);
  EXPECT_DOUBLE_EQ(cfg->thresholds.valid, 1.0);
  EXPECT_DOUBLE_EQ(cfg->thresholds.warning, 0.6);
  ASSERT_EQ(cfg->rules.size(), 1u);
  EXPECT_EQ(cfg->rules[0].dimension, "accuracy");
  EXPECT_EQ(cfg->output_field, "quality");
  EXPECT_TRUE(cfg->show_original);
  EXPECT_TRUE(cfg->score_before_repair);

  // A negative weight is read unchanged: the reader checks the type, not the range.
  auto accuracy_only = read_dq_config(J(R"j({"weights": {"accuracy": -0.5}})j"));
  ASSERT_TRUE(accuracy_only) << accuracy_only.error();
  EXPECT_DOUBLE_EQ(accuracy_only->weights.accuracy, -0.5);
  EXPECT_DOUBLE_EQ(accuracy_only->weights.completeness, 0.3);
}

TEST(DqConfig, ReadFailuresGiveTheFirstErrorText) {
  // Weights has four members, so a fifth value is too many, while a rule given as ["r"] is too
  // short because elements after the first are required. Values are not converted between types:
  // "0.9" is no number and 0 is no boolean.
  const ErrorCase cases[] = {
      {R"j({"output_field": null})j", "invalid type: null, expected a string"},
      {R"j({"thresholds": {"valid": "0.9"}})j", "invalid type: string \"0.9\", expected f64"},
      {R"j({"weights": 1})j", "invalid type: integer `1`, expected struct Weights"},
      {R"j({"thresholds": "x"})j", "invalid type: string \"x\", expected struct Thresholds"},
      {R"j({"weights": [1, 1, 1, 1, 1]})j", "invalid length 5, expected fewer elements in array"},
      {R"j({"rules": [{"id": "r", "field": "f", "check_type": "c"}]})j", "missing field `dimension`"},
      {R"j({"rules": [["r"]]})j", "invalid length 1, expected struct Rule with 23 elements"},
      {R"j({"show_original": 0})j", "invalid type: integer `0`, expected a boolean"},
      {"null", "invalid type: null, expected struct DqConfig"},
  };
  testing::expect_read_errors(read_dq_config, cases);
}

TEST(DqConfig, OnlyTheFourScoredDimensionsHaveWeights) {
  // Four different values make a mix-up between dimensions visible. Designated initializers must
  // follow the declaration order of the members, which is also the order of the positional JSON
  // form, so reordering Weights affects both.
  Weights weights{.completeness = 1, .conformity = 2, .consistency = 3, .accuracy = 4};
  EXPECT_EQ(dimension_weight(weights, "completeness"), 1.0);
  EXPECT_EQ(dimension_weight(weights, "conformity"), 2.0);
  EXPECT_EQ(dimension_weight(weights, "consistency"), 3.0);
  EXPECT_EQ(dimension_weight(weights, "accuracy"), 4.0);
  // Names must match exactly, including case. An unknown dimension gives an empty result, which a
  // caller can tell apart from a weight of 0.
  EXPECT_FALSE(dimension_weight(weights, "Accuracy"));
  EXPECT_FALSE(dimension_weight(weights, "timeliness"));
}

TEST(DQResult, ReadsTheResultValueSkippingTheKeysItDoesNotName) {
  // The first issue is fully filled in; the second leaves out rule, dimension and action and has a
  // null original, which must not stop the read.
  auto result = read_dq_result(J(R"j({"score": 0.5, "score_original": 0.25, "valid": false, "level": "error",
    "repaired": true, "dimensions": {"accuracy": 0.5},
    "issues": [{"rule": "r1", "field": "f", "dimension": "accuracy", "severity": "error", "message": "m",
                "repaired": true, "action": "set_null", "original": "x", "new_value": null},
               {"field": "g", "severity": "warn", "message": "n", "repaired": false, "original": null}],
    "original_row": {"f": "x"}})j"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_DOUBLE_EQ(result->score, 0.5);
  EXPECT_FALSE(result->valid);
  EXPECT_EQ(result->level, "error");
  EXPECT_TRUE(result->repaired);
  ASSERT_EQ(result->issues.size(), 2u);
  EXPECT_EQ(result->issues[0].action, "set_null");
  // The original is kept as a JSON value, so it is compared with a Json string.
  EXPECT_EQ(result->issues[0].original, Json("x"));
  EXPECT_FALSE(result->issues[1].action);
  // A null original reads as empty, so it cannot be told apart from an absent one.
  EXPECT_FALSE(result->issues[1].original);

  // An empty result object is readable too, with a score of 0 and an empty level.
  auto defaults = read_dq_result(J("{}"));
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_DOUBLE_EQ(defaults->score, 0.0);
  EXPECT_EQ(defaults->level, "");
  EXPECT_TRUE(defaults->issues.empty());

  // Leniency ends at the value's type: an issue must be a record, and action may be absent but not
  // a number.
  const ErrorCase cases[] = {
      {R"j({"score": "0.9"})j", "invalid type: string \"0.9\", expected f64"},
      {R"j("ok")j", "invalid type: string \"ok\", expected struct DQResult"},
      {R"j({"issues": [5]})j", "invalid type: integer `5`, expected struct DQIssue"},
      {R"j({"issues": [{"action": 1}]})j", "invalid type: integer `1`, expected a string"},
  };
  testing::expect_read_errors(read_dq_result, cases);
}

}  // namespace
}  // namespace kx
