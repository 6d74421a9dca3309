/*
 * Calls the settings getters on a node spec and then settings_read, whose result tells a node body
 * whether to go on. An empty optional means go on; an engaged one holds the outcome to end with,
 * either a success for a probe or an error for a refused credential. The getters come first
 * because the reading handed to a probe lists what was read from that same spec.
 */
#include "engine/exec/settings_boundary.hpp"

#include <gtest/gtest.h>

#include "engine/plan/settings_getters.hpp"
#include "engine/secrets/secret_store.hpp"
#include "support/empty_keyring.hpp"

namespace kx {
namespace settings_boundary_test {

NodeSpec spec_of(const char* envelope) {
  auto spec = build_node_spec(Json::parse(envelope));
  EXPECT_TRUE(spec.has_value());
  return std::move(*spec);
}

// The node id set here is the "n1" in the refusal texts below, and settings_probe stays unset,
// which makes the call a real run.
NodeContext context() {
  NodeContext ctx;
  ctx.node.node_id = "n1";
  return ctx;
}

TEST(SettingsBoundary, ARealRunGoesOn) {
  const NodeSpec spec = spec_of(R"({"props":{"a":"1"}})");
  EXPECT_FALSE(settings_read(context(), spec, "log").has_value());
}

TEST(SettingsBoundary, UnderTheProbeTheReadingIsHandedOverAndTheBodyStops) {
  NodeContext ctx = context();
  ctx.settings_probe = std::make_shared<SettingsReading>();
  const NodeSpec spec = spec_of(R"({"props":{"a":"1"},"config":{"fields":[]},"resource":{"host":"h"}})");
  (void)get_prop_str(spec, "a", "x");
  (void)get_config(spec, "fields");
  (void)get_resource_str(spec, "host", "localhost");
  auto end = settings_read(ctx, spec, "log");
  ASSERT_TRUE(end.has_value());
  // A probed body ends as a success, so stopping here does not count as a node failure.
  EXPECT_TRUE(end->has_value());
  const SettingsReading& r = *ctx.settings_probe;
  EXPECT_TRUE(r.reached);
  // The reading pairs a key with the defaults its getter was given, not with the envelope's value:
  // "a" shows "x", not "1".
  EXPECT_EQ(r.props, (UsedProps::Readings{{"a", {"x"}}}));
  EXPECT_EQ(r.config, (UsedProps::Readings{{"fields", {}}}));
  EXPECT_EQ(r.resource, (UsedProps::Readings{{"host", {"localhost"}}}));
}

// A credential whose secret neither the environment nor the keyring holds fails the
// node at the boundary; other settings keep a reference as written.
TEST(SettingsBoundary, AnUnresolvedCredentialRefusesTheNode) {
  test::EmptyKeyring keyring;
  ASSERT_TRUE(store_secret("KX_BOUNDARY_SET", "s3cret-value").has_value());
  struct Case {
    const char* envelope;
    const char* key;
    bool from_resource;
    const char* refusal;  // empty: the node goes on
  };
  // Four of the five cases name the unset secret, but just bearerToken and password refuse; url
  // and user go on.
  const Case cases[] = {
      {R"({"props":{"bearerToken":"${KX_BOUNDARY_UNSET}"}})", "bearerToken", false,
       "source_http n1: secret KX_BOUNDARY_UNSET is not set: store it in the keyring or set the environment "
       "variable KX_BOUNDARY_UNSET"},
      {R"({"resource":{"password":"${KX_BOUNDARY_UNSET}"}})", "password", true,
       "source_http n1: secret KX_BOUNDARY_UNSET is not set: store it in the keyring or set the environment "
       "variable KX_BOUNDARY_UNSET"},
      {R"({"props":{"bearerToken":"${KX_BOUNDARY_SET}"}})", "bearerToken", false, ""},
      {R"({"props":{"url":"https://h/${KX_BOUNDARY_UNSET}"}})", "url", false, ""},
      {R"({"resource":{"user":"${KX_BOUNDARY_UNSET}"}})", "user", true, ""},
  };
  for (const Case& c : cases) {
    const NodeSpec spec = spec_of(c.envelope);
    (void)(c.from_resource ? get_resource_str(spec, c.key, "") : get_prop_str(spec, c.key, ""));
    auto end = settings_read(context(), spec, "source_http");
    if (*c.refusal == '\0') {
      EXPECT_FALSE(end.has_value()) << c.envelope;
    } else {
      ASSERT_TRUE(end.has_value()) << c.envelope;
      // Engaged with an error inside is a refusal; the probe's end above is engaged with a value.
      ASSERT_FALSE(end->has_value()) << c.envelope;
      EXPECT_EQ(end->error(), c.refusal);
    }
  }
}

}  // namespace settings_boundary_test
}  // namespace kx
