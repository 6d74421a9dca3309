#include "engine/exec/settings_boundary.hpp"

#include <gtest/gtest.h>

#include "engine/plan/settings_getters.hpp"

namespace kx {
namespace settings_boundary_test {

NodeSpec spec_of(const char* envelope) {
  auto spec = build_node_spec(Json::parse(envelope));
  EXPECT_TRUE(spec.has_value());
  return std::move(*spec);
}

TEST(SettingsBoundary, ARealRunGoesOn) {
  NodeContext ctx;
  ctx.node.node_id = "n1";
  const NodeSpec spec = spec_of(R"({"props":{"a":"1"}})");
  EXPECT_FALSE(settings_read(ctx, spec, "log"));
}

TEST(SettingsBoundary, UnderTheProbeTheReadingIsHandedOverAndTheBodyStops) {
  NodeContext ctx;
  ctx.node.node_id = "n1";
  ctx.settings_probe = std::make_shared<SettingsReading>();
  const NodeSpec spec = spec_of(R"({"props":{"a":"1"},"config":{"fields":[]},"resource":{"host":"h"}})");
  (void)get_prop_str(spec, "a", "x");
  (void)get_config(spec, "fields");
  (void)get_resource_str(spec, "host", "localhost");
  EXPECT_TRUE(settings_read(ctx, spec, "log"));
  const SettingsReading& r = *ctx.settings_probe;
  EXPECT_TRUE(r.reached);
  EXPECT_EQ(r.props, (UsedProps::Readings{{"a", {"x"}}}));
  EXPECT_EQ(r.config, (UsedProps::Readings{{"fields", {}}}));
  EXPECT_EQ(r.resource, (UsedProps::Readings{{"host", {"localhost"}}}));
}

}  // namespace settings_boundary_test
}  // namespace kx
