#include "engine/exec/advanced_settings.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace advanced_settings_test {

Json spec_with(const char* advanced) { return Json{{"config", {{"advanced", Json::parse(advanced)}}}}; }
Json config_with(const char* advanced) { return Json{{"advanced", Json::parse(advanced)}}; }

TEST(NodeAdvanced, SpecObjectWinsOverNodeConfig) {
  NodeAdvanced a = node_advanced(config_with(R"({"onError":"handler"})"),
                                 spec_with(R"({"onError":"retry_catch","retryCount":"2","retryDelaySec":"5"})"));
  EXPECT_EQ(a, (NodeAdvanced{true, 2, 5, 0, true}));
  Json spec_without = Json{{"config", {{"x", 1}}}};
  EXPECT_EQ(node_advanced(config_with(R"({"onError":"catch","maxRunSec":"30"})"), spec_without),
            (NodeAdvanced{false, 0, 0, 30, true}));
  EXPECT_EQ(node_advanced(Json(), Json()), NodeAdvanced{});
  // A non-object advanced entry gives the defaults, without falling back.
  EXPECT_EQ(node_advanced(config_with(R"({"onError":"catch"})"), spec_with(R"("catch")")), NodeAdvanced{});
}

TEST(NodeAdvanced, NumbersReadFromTheirTextForm) {
  struct Case {
    const char* value;
    std::uint32_t count;
  };
  for (const Case& c : {Case{"3", 3}, Case{R"("3")", 3}, Case{R"(" +3 ")", 3}, Case{R"("3.0")", 0},
                        Case{R"("-3")", 0}, Case{R"("3x")", 0}, Case{R"("+")", 0}, Case{"2.5", 0},
                        Case{R"("4294967295")", 4294967295u}, Case{R"("4294967296")", 0}, Case{"true", 0}}) {
    std::string adv = std::string(R"({"onError":"retry_handler","retryCount":)") + c.value + "}";
    NodeAdvanced a = node_advanced(Json(), spec_with(adv.c_str()));
    EXPECT_EQ(a.retry_count, c.count) << c.value;
    EXPECT_EQ(a.retry_enabled, c.count >= 1) << c.value;
  }
  EXPECT_EQ(node_advanced(config_with(R"({"maxRunSec":""})"), Json()).max_run_sec, 0u);
  EXPECT_EQ(node_advanced(config_with(R"({"maxRunSec":"1.5"})"), Json()).max_run_sec, 0u);
}

TEST(NodeAdvanced, OnErrorIsTrimmedForSettingsButNotForTheCatchCheck) {
  Json config = config_with(R"({"onError":" catch "})");
  EXPECT_TRUE(node_advanced(config, Json()).catch_errors);
  EXPECT_TRUE(node_on_error(config, Json()));
  EXPECT_FALSE(node_on_error(config_with(R"({"onError":"catch"})"), Json()));
  EXPECT_FALSE(node_on_error(config_with(R"({"onError":"retry_catch"})"), Json()));
  EXPECT_TRUE(node_on_error(Json(), Json()));
}

TEST(NodeAdvanced, CriticalAndExcludedNeedTheTextTrue) {
  struct Case {
    const char* value;
    bool yes;
  };
  for (const Case& c : {Case{R"("true")", true}, Case{R"(" true ")", true}, Case{R"("TRUE")", false},
                        Case{"true", false}, Case{R"("false")", false}}) {
    std::string adv = std::string(R"({"critical":)") + c.value + R"(,"excludeFromErrorLog":)" + c.value + "}";
    EXPECT_EQ(node_is_critical(config_with(adv.c_str()), Json()), c.yes) << c.value;
    EXPECT_EQ(node_excluded_from_error_log(config_with(adv.c_str()), Json()), c.yes) << c.value;
  }
}

std::string field(const Row& row, const char* name) { return std::get<std::string>(*row_get(row, name)); }

TEST(ErrorRows, CarryTheEightTextFields) {
  Row n = node_error_row("n1", "source_db", "boom", {true, false}, "lane1");
  EXPECT_EQ(n.values.size(), 8u);
  EXPECT_EQ(field(n, "_error_critical"), "true");
  EXPECT_EQ(field(n, "_error_excluded"), "false");
  EXPECT_EQ(field(n, "_error_lane_id"), "lane1");
  EXPECT_EQ(field(n, "_error_source"), "node");
  EXPECT_EQ(field(n, "_error_message"), "boom");
  EXPECT_EQ(field(n, "_error_node_id"), "n1");
  EXPECT_EQ(field(n, "_error_node_type"), "source_db");
  EXPECT_GT(std::stoull(field(n, "_error_at")), 1600000000000ull);
  Row s = stop_error_row("st", "enough", "lane1");
  EXPECT_EQ(field(s, "_error_source"), "stop");
  EXPECT_EQ(field(s, "_error_node_type"), "stop");
  EXPECT_EQ(field(s, "_error_critical"), "false");
  EXPECT_EQ(field(s, "_error_message"), "enough");
}

TEST(ErrorRows, HoldTheirFieldsInOneOrder) {
  const std::vector<std::string> order{"_error_message", "_error_node_id", "_error_node_type", "_error_lane_id",
                                        "_error_at", "_error_source", "_error_critical", "_error_excluded"};
  EXPECT_EQ(node_error_row("n1", "source_db", "boom", {}, "lane1").schema->columns, order);
  EXPECT_EQ(stop_error_row("st", "enough", "lane1").schema->columns, order);
}

}  // namespace
}  // namespace kx
