// The flow nodes read all their settings before any row, bridge end or lane stop:
// under the settings probe each reaches the end of its reading with what it read.
#include <gtest/gtest.h>

#include "nodes/settings_probe_run.hpp"

namespace kx {
namespace {

using test::probe_node;

TEST(FlowSettingsReading, EachKindReadsItsSettingsWithTheirDefaults) {
  struct Case {
    const char* type;
    Json spec;
    Json plan_config;
    UsedProps::Readings props;
    UsedProps::Readings config;
  };
  const Json no_props = {{"props", Json::object()}};
  const Case cases[] = {
      {"log", no_props, Json(),
       {{"logEnabled", {"true"}}, {"logLevel", {"info"}}, {"logPrefix", {""}}, {"logTarget", {"panel"}},
        {"logTemplate", {""}}, {"maxChars", {"200"}}, {"sampleMode", {"all"}}, {"sampleN", {"10"}},
        {"samplePct", {"10"}}, {"showRowNum", {"true"}}},
       {{"displayName", {}}}},
      {"stop", no_props, Json(), {{"message", {""}}, {"trigger", {"immediate"}}}, {}},
      {"error_handler", no_props, Json(), {{"rules", {"[]"}}}, {}},
      {"script", no_props, Json(), {{"sourceMode", {"flusso"}}}, {{"body", {}}}},
      // Without bridge ends: the settings are read all the same.
      {"bridge_out", no_props, Json(),
       {{"channelName", {""}}, {"outputMode", {"none"}}, {"syncMode", {"fire_and_forget"}}}, {}},
      {"bridge_in", no_props, {{"bridge_id", "b1"}, {"all_at_once", true}, {"timeout_sec", 5}}, {},
       {{"all_at_once", {"false"}}, {"timeout_sec", {"0"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const auto run = probe_node(c.type, c.spec, c.plan_config);
    if (!test::probe_ended(run, "")) continue;
    EXPECT_EQ(run.reading.props, c.props);
    EXPECT_EQ(run.reading.config, c.config);
  }
}

TEST(FlowSettingsReading, AnUnreadableScriptBodyIsRefusedBeforeTheEndOfTheReading) {
  const auto run = probe_node("script", {{"props", Json::object()}, {"config", {{"body", 3}}}});
  ASSERT_FALSE(run.outcome.has_value());
  EXPECT_TRUE(run.outcome.error().starts_with("script n1: invalid body: ")) << run.outcome.error();
  EXPECT_FALSE(run.reading.reached);
}

}  // namespace
}  // namespace kx
