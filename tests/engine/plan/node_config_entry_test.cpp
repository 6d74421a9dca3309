/*
 * Checks how the config part of a node spec is read into typed records, and how a reader's error
 * is wrapped for the type of node. The tests build a spec from a JSON envelope and pass
 * read_entry_config the reader for the record they expect. A missing config fails, whereas an
 * empty object is valid and takes the defaults. Transform fields are more lenient: they fail only
 * when present in the wrong shape.
 */
#include "engine/plan/node_config_entry.hpp"

#include <gtest/gtest.h>

#include "engine/config/filter_plan.hpp"
#include "engine/config/tmap_plan.hpp"
#include "engine/config/window_config.hpp"

namespace kx {
namespace node_config_entry_test {

// Precondition: the envelope is accepted by build_node_spec, which holds for any JSON except null.
NodeSpec spec_of(const char* envelope) {
  auto spec = build_node_spec(Json::parse(envelope));
  EXPECT_TRUE(spec.has_value());
  return std::move(*spec);
}

TEST(NodeConfigEntry, ErrorWrappersByNodeType) {
  // tmap and data_quality put the node id in the message. The other types tested name the part of
  // the config instead and leave the id out.
  EXPECT_EQ(entry_config_error("tmap", "n1", "boom"), "tmap n1: invalid config: boom");
  EXPECT_EQ(entry_config_error("data_quality", "dq", "boom"), "data_quality dq: invalid config: boom");
  EXPECT_EQ(entry_config_error("window", "w", "boom"), "invalid structured config (windows): boom");
  EXPECT_EQ(entry_config_error("aggregate", "a", "boom"), "invalid structured config (functions/having): boom");
  EXPECT_EQ(entry_config_error("source_db", "s", "boom"), "invalid structured config (queryCompiled): boom");
}

TEST(NodeConfigEntry, MissingConfigFailsTheNode) {
  // Without a "config" key the spec holds a null config, and that null is what the reader
  // complains about.
  NodeSpec spec = spec_of(R"({"props":{}})");
  auto tmap = read_entry_config<TMapPlan>(spec, "tmap", "n7", &read_tmap_plan);
  ASSERT_FALSE(tmap.has_value());
  EXPECT_EQ(tmap.error(), "tmap n7: invalid config: invalid type: null, expected struct TMapPlan");
  auto window = read_entry_config<WindowConfig>(spec, "window", "w1", &read_window_config);
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error(), "invalid structured config (windows): invalid type: null, expected struct WindowConfig");
}

TEST(NodeConfigEntry, EmptyConfigObjectTakesRecordDefaults) {
  NodeSpec spec = spec_of(R"({"config":{}})");
  auto filter = read_entry_config<FilterPlan>(spec, "filter", "f", &read_filter_plan);
  ASSERT_TRUE(filter.has_value()) << filter.error();
  EXPECT_TRUE(filter->conditions.empty());
  EXPECT_EQ(filter->null_behavior, "exclude");
}

TEST(NodeConfigEntry, TransformFieldsAbsentGiveNone) {
  // A config that is null or not even an object counts as having no fields, the same as an absent
  // or null "fields".
  for (const char* config : {"null", "{}", R"({"fields":null})", "[1]"}) {
    auto fields = transform_fields_from_config(Json::parse(config));
    ASSERT_TRUE(fields.has_value()) << config;
    EXPECT_TRUE(fields->empty()) << config;
  }
}

TEST(NodeConfigEntry, TransformFieldsPresentButUnreadableFail) {
  auto not_list = transform_fields_from_config(Json::parse(R"({"fields":"a,b"})"));
  ASSERT_FALSE(not_list.has_value());
  EXPECT_EQ(not_list.error(), "setting 'fields' cannot be read: invalid type: string \"a,b\", expected a sequence");
  // An entry may be written as a list, but then it needs both elements of FieldExpr; this one has
  // only the first.
  auto short_entry = transform_fields_from_config(Json::parse(R"({"fields":[["total"]]})"));
  ASSERT_FALSE(short_entry.has_value());
  EXPECT_EQ(short_entry.error(),
            "setting 'fields' cannot be read: invalid length 1, expected struct FieldExpr with 2 elements");
}

}  // namespace
}  // namespace kx
