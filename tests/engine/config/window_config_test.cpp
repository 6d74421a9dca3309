#include "engine/config/window_config.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"

namespace kx {
namespace window_config_test {

using testing::ErrorCase;
using testing::J;

TEST(WindowConfig, EmptyObjectOrEmptyListMeansNoFunctions) {
  for (const char* input : {"{}", R"({"windows": []})", "[]"}) {
    SCOPED_TRACE(input);
    auto cfg = read_window_config(J(input));
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_TRUE(cfg->windows.empty());
  }
}

TEST(WindowConfig, ReadsDefinitionsByKeyAndByPosition) {
  auto cfg = read_window_config(J(R"({"windows": [
    {"fn": "lag", "field": "amount", "output_field": "prev", "offset": 2, "null_default": 0},
    ["streak", "ok", "run", null, 5, {"kind": "FieldRef", "name": "ok"}],
    {"fn": "moving_avg", "output_field": "ma", "offset": null, "null_default": null}]})"));
  ASSERT_TRUE(cfg) << cfg.error();
  ASSERT_EQ(cfg->windows.size(), 3u);
  const WindowDef& lag = cfg->windows[0];
  EXPECT_EQ(lag.fn, "lag");
  EXPECT_EQ(lag.field, "amount");
  EXPECT_EQ(lag.output_field, "prev");
  EXPECT_EQ(lag.offset, 2);
  ASSERT_TRUE(lag.null_default);
  EXPECT_EQ(*lag.null_default, J("0"));
  const WindowDef& streak = cfg->windows[1];
  EXPECT_EQ(streak.output_field, "run");
  EXPECT_FALSE(streak.offset);
  EXPECT_EQ(streak.n, 5);
  ASSERT_TRUE(streak.expr);
  EXPECT_EQ(streak.expr->json["name"], "ok");
  EXPECT_FALSE(streak.null_default);
  const WindowDef& ma = cfg->windows[2];
  EXPECT_EQ(ma.field, "");
  EXPECT_FALSE(ma.offset);
  EXPECT_FALSE(ma.null_default);
}

TEST(WindowConfig, ReadFailuresGiveTheFirstErrorText) {
  const ErrorCase cases[] = {
      {R"({"windows": [{"fn": "lag"}]})", "missing field `output_field`"},
      {R"({"windows": [{"output_field": "x"}]})", "missing field `fn`"},
      {R"({"windows": [["lag", "amount"]]})", "invalid length 2, expected struct WindowDef with 7 elements"},
      {R"({"windows": [["lag"]]})", "invalid length 2, expected struct WindowDef with 7 elements"},
      {R"({"windows": [[]]})", "invalid length 0, expected struct WindowDef with 7 elements"},
      {R"({"windows": [{"fn": "lag", "output_field": "p", "offset": 1.0}]})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"windows": [{"fn": "lag", "output_field": "p", "n": 9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"windows": [{"fn": "lag", "output_field": "p", "n": "3"}]})",
       "invalid type: string \"3\", expected i64"},
      {R"({"windows": [{"fn": "streak", "output_field": "p", "expr": "row.ok"}]})",
       "invalid type: string \"row.ok\", expected internally tagged enum ExprNode"},
      {R"({"windows": null})", "invalid type: null, expected a sequence"},
      {"null", "invalid type: null, expected struct WindowConfig"},
  };
  testing::expect_read_errors(read_window_config, cases);
}

TEST(WindowDef, DistancesAndSizesFollowTheirDefaults) {
  struct Case {
    const char* def;
    std::int64_t offset, size, gap;
  };
  const Case cases[] = {
      {R"({"fn": "lag", "output_field": "o"})", 1, 3, 1800},
      {R"({"fn": "lag", "output_field": "o", "offset": 4, "n": 5})", 4, 5, 5},
      {R"({"fn": "moving_avg", "output_field": "o", "n": 0})", 1, 1, 0},
      {R"({"fn": "moving_avg", "output_field": "o", "n": 1})", 1, 1, 1},
      {R"({"fn": "moving_avg", "output_field": "o", "n": 2})", 1, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def);
    auto def = read_window_def(J(c.def));
    ASSERT_TRUE(def) << def.error();
    EXPECT_EQ(window_offset(*def), c.offset);
    EXPECT_EQ(window_size(*def), c.size);
    EXPECT_EQ(window_session_gap(*def), c.gap);
  }
}

TEST(WindowDef, ComputeChecksNameUnknownFunctionsAndStreakWithoutCondition) {
  auto streak = read_window_def(J(R"({"fn": "streak", "output_field": "s"})"));
  ASSERT_TRUE(streak) << streak.error();
  ASSERT_FALSE(check_window_def(*streak));
  EXPECT_EQ(check_window_def(*streak).error(),
            "window: the streak function requires a condition (field 'Streak condition')");
  streak->expr = ExprTree{J(R"({"kind": "Literal", "value": true})")};
  EXPECT_TRUE(check_window_def(*streak));

  WindowDef upper{.fn = "LAG", .output_field = "o"};
  ASSERT_FALSE(check_window_def(upper));
  EXPECT_EQ(check_window_def(upper).error(), "window: unknown function 'LAG'");
  for (const char* fn : {"lag", "dense_rank", "moving_stddev", "sessionize", "ratio_to_report"}) {
    EXPECT_TRUE(check_window_def(WindowDef{.fn = fn, .output_field = "o"})) << fn;
  }
}

}  // namespace
}  // namespace kx
