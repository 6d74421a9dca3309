// The document nodes read all their settings before any row: under the settings
// probe each reaches the end of its reading with what it read, and a refusal of
// the settings comes before it.
#include <gtest/gtest.h>

#include "nodes/settings_probe_run.hpp"

namespace kx {
namespace {

using test::keys_of;
using test::probe_node;
using Keys = std::vector<std::string>;

const Json kFlows = Json::array({{{"id", "f1"}, {"label", "Orders"}, {"jsonPath", "$.a"}, {"xpath", "/a"}}});

TEST(DocumentSettingsReading, EachKindReadsItsWholeConfigBeforeAnyRow) {
  struct Case {
    const char* type;
    Json config;
    Keys config_keys;
  };
  const Case cases[] = {
      {"json_parser", {{"sourceField", "body"}, {"flows", kFlows}}, {"flows", "hasReject", "sourceField"}},
      {"xml_parser",
       {{"sourceField", "body"}, {"flows", kFlows}},
       {"applyTypes", "flows", "hasReject", "ignoreNamespaces", "sourceField", "trimText"}},
      {"json_serializer",
       Json::object(),
       {"apply_types", "envelope", "mappings", "null_default", "on_error", "output_field", "pretty", "tree"}},
      {"xml_serializer",
       Json::object(),
       {"encoding", "legacy", "mappings", "namespaces", "on_error", "output_field", "pretty", "root_element",
        "root_namespace", "root_ns_prefix", "tree", "validate", "xml_declaration"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const auto run = probe_node(c.type, {{"props", Json::object()}, {"config", c.config}});
    if (!test::probe_ended(run, "")) continue;
    EXPECT_EQ(keys_of(run.reading.config), c.config_keys);
  }
}

// Every setting of the report with the default it applies while the key is absent.
TEST(DocumentSettingsReading, TheReportReadsEverySettingWithItsDefault) {
  const auto run = probe_node("report_generator", {{"props", Json::object()}});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  ASSERT_TRUE(run.reading.reached);
  const UsedProps::Readings expected = {
      {"accentColor", {"#4a9eff"}},   {"chartTitle", {""}},  {"chartXField", {""}},      {"chartYField", {""}},
      {"colorTheme", {"blue"}}, {"columns", {"[]"}},   {"dqField", {"_dq"}},       {"filename", {"report"}},
      {"kpiFields", {""}},     {"locale", {"en"}},    {"outputFormat", {"html"}}, {"primaryColor", {"#1a3a6a"}},
      {"reportSubtitle", {""}}, {"reportTitle", {"Report"}}, {"templateId", {"table"}},
  };
  EXPECT_EQ(run.reading.props, expected);
}

TEST(DocumentSettingsReading, ARefusalOfTheSettingsComesBeforeTheEndOfTheReading) {
  struct Case {
    const char* type;
    Json config;
    const char* refusal;
  };
  const Case cases[] = {
      {"json_parser", {{"flows", kFlows}}, "json_parser n1: source field not configured."},
      {"xml_parser", {{"flows", kFlows}}, "xml_parser n1: source field not configured."},
      {"json_parser", {{"sourceField", "body"}}, "json_parser n1: no flow configured."},
      {"xml_parser", {{"sourceField", "body"}, {"flows", Json::array()}}, "xml_parser n1: no flow configured."},
      {"json_parser", {{"sourceField", 7}},
       "json_parser n1: invalid config: invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases)
    test::expect_refused_in_reading(c.type, {{"props", Json::object()}, {"config", c.config}}, c.refusal);
}

// Without an input the parser refuses after its settings are read: the input is
// not one of them.
TEST(DocumentSettingsReading, AParserWithoutInputStillReadsItsSettings) {
  const Json spec = {{"props", Json::object()}, {"config", {{"sourceField", "body"}, {"flows", kFlows}}}};
  const auto probed = probe_node("json_parser", spec, Json(), {});
  EXPECT_TRUE(probed.outcome.has_value());
  EXPECT_TRUE(probed.reading.reached);
}

}  // namespace
}  // namespace kx
