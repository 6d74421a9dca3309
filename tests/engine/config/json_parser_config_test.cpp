/*
 * Checks the settings that split a JSON document into flows, and the path arithmetic that goes
 * with them. The reader tests cover defaults, both input forms and error texts. The path tests
 * work on plain strings: `json_flow_prefix` reduces a flow's path to the part before its wildcard,
 * and `json_field_paths` uses such a prefix to restate a field's path as seen from one item.
 */
#include "engine/config/json_parser_config.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"

namespace kx {
namespace json_parser_config_test {

using testing::ErrorCase;
using testing::J;

TEST(JsonParserConfig, EmptyObjectAndMinimalFlowGiveTheDefaults) {
  // The flow gives no `label`, `fields` or flags, so all that the checks find in those members
  // comes from defaults.
  auto cfg = read_json_parser_config(J(R"j({"flows": [{"id": "out", "jsonPath": "$.items[*]"}]})j"));
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->sourceField, "");
  EXPECT_FALSE(cfg->hasReject);
  ASSERT_EQ(cfg->flows.size(), 1u);
  const JsonParserFlow& flow = cfg->flows[0];
  EXPECT_EQ(flow.jsonPath, "$.items[*]");
  EXPECT_FALSE(flow.isArray);
  EXPECT_FALSE(flow.mergeParent);
  EXPECT_TRUE(flow.parentFields.empty());
  EXPECT_TRUE(flow.fields.empty());

  auto empty = read_json_parser_config(J("{}"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->flows.empty());
}

TEST(JsonParserConfig, ReadsFlowsAndFieldsInBothForms) {
  // A flow's array runs id, label, path, `isArray`, `mergeParent`, parent fields, fields. Inside
  // the last list an object and an array are mixed again, each read in its own form.
  auto cfg = read_json_parser_config(J(R"j(["payload", true, [["o", "Orders", "$.orders", true, true, ["id", "ts"],
    [{"name": "n", "jsonPath": "$.orders.name"}, ["q", "qty", "integer", "to_int", "skip", "0"]]]]])j"));
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->sourceField, "payload");
  EXPECT_TRUE(cfg->hasReject);
  const JsonParserFlow& flow = cfg->flows.at(0);
  EXPECT_TRUE(flow.isArray);
  EXPECT_TRUE(flow.mergeParent);
  EXPECT_EQ(flow.parentFields, (std::vector<std::string>{"id", "ts"}));
  ASSERT_EQ(flow.fields.size(), 2u);
  EXPECT_EQ(flow.fields[0].transform, "none");
  // This default is the four-letter text "null", not a JSON null.
  EXPECT_EQ(flow.fields[0].onMissing, "null");
  EXPECT_EQ(flow.fields[1].transform, "to_int");
  EXPECT_EQ(flow.fields[1].onMissing, "skip");
  EXPECT_EQ(flow.fields[1].defaultValue, "0");
}

TEST(JsonParserConfig, ReadFailuresGiveTheFirstErrorText) {
  // "[[]]" fails here because the first element of this record is the text `sourceField`, so the
  // inner array is taken for that member and not for a list of flows.
  const ErrorCase cases[] = {
      {R"j({"flows": [{"parentFields": ["a", 1]}]})j", "invalid type: integer `1`, expected a string"},
      {R"j({"flows": [{"fields": [{"defaultValue": true}]}]})j", "invalid type: boolean `true`, expected a string"},
      {R"j({"flows": [{"isArray": null}]})j", "invalid type: null, expected a boolean"},
      {R"j({"flows": [1]})j", "invalid type: integer `1`, expected struct JsonParserFlow"},
      {R"j({"flows": [{"fields": ["x"]}]})j", "invalid type: string \"x\", expected struct JsonParserField"},
      {R"j(["s", false, [], 4])j", "invalid length 4, expected fewer elements in array"},
      {"[[]]", "invalid type: sequence, expected a string"},
  };
  testing::expect_read_errors(read_json_parser_config, cases);
}

TEST(JsonParserFlow, PrefixStopsAtTheFirstWildcardWithoutTrailingDots) {
  // The path is cut at the first "[*]", so "$.a.b[*].c[*]" gives "$.a.b". Cutting "$.data.[*]"
  // leaves "$.data.", whose trailing dot goes as well. A path without a wildcard comes back whole.
  EXPECT_EQ(json_flow_prefix("$.items[*]"), "$.items");
  EXPECT_EQ(json_flow_prefix("$.a.b[*].c[*]"), "$.a.b");
  EXPECT_EQ(json_flow_prefix("$.data.[*]"), "$.data");
  EXPECT_EQ(json_flow_prefix("$.single"), "$.single");
  EXPECT_EQ(json_flow_prefix(""), "");
}

TEST(JsonParserField, PathFormsAreSeenFromTheFlowAndOnlyRootPathsFallBack) {
  struct Case {
    const char* field_path;
    JsonFieldPaths expected;
  };
  const std::string prefix = "$.items";
  // An empty first path means the item itself. After the prefix just the wildcard is dropped, so
  // "$.items[*].tags[0]" keeps its index as "tags[0]". A root path outside the prefix, such as
  // "$.meta.version", stays whole and is repeated as the fallback; the other forms have none.
  const Case cases[] = {
      {"$", {"", std::nullopt}},
      {"$.items", {"", std::nullopt}},
      {"$.items[*]", {"", std::nullopt}},
      {"$.items.name", {"name", std::nullopt}},
      {"$.items[*].tags[0]", {"tags[0]", std::nullopt}},
      {"name", {"name", std::nullopt}},
      {"$.meta.version", {"$.meta.version", "$.meta.version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field_path);
    EXPECT_EQ(json_field_paths(prefix, c.field_path), c.expected);
  }
}

}  // namespace
}  // namespace kx
