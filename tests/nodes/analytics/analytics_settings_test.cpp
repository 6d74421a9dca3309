// The settings reading of the aggregate, window, pivot and data-quality nodes under
// the settings probe: the props (with the defaults applied) and the top-level
// `config` keys each reads, and the refusals of their settings, given before the
// end of the reading.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nodes/settings_probe_support.hpp"

namespace kx {
namespace analytics_settings_test {

using test::NodeRunSetup;
using test::ProbeRun;
using test::probe;
using test::probe_ended;
using test::readings_json;

// Runs aggregate, window, pivot and data_quality nodes under the settings probe and compares what
// they read, or why they refused, with fixed expectations. Each table entry holds a node setup
// that the loop moves into probe, and probe_ended checks how the reading ended. The first test
// goes on to compare the recorded keys and defaults, while the second expects every setup to stop
// with a given text. Setups with a connected input share the one-row helper here.
Row one_row() { return test::text_row({{"v", Value(std::int64_t{1})}}); }

TEST(AnalyticsSettings, EachKindReadsItsPropsAndConfigKeysBeforeAnyRow) {
  // The expected readings are JSON texts parsed before the comparison, so their spacing and line
  // breaks don't count. A prop maps to the default the node asked with, not to the value it got:
  // the pivot case sets pivotMode to unpivot and still expects the default, pivot.
  struct Case {
    NodeRunSetup setup;
    const char* props;   // key -> defaults applied
    const char* config;  // key -> (no defaults)
  } cases[] = {
      {{"aggregate", {}, Json::parse(R"({"functions":[{"fn":"count","alias":"n"}],"advanced":{}})"), std::vector<Row>{one_row()}},
       R"({"dataSource":["flow"],"group_by":[""],"limit":["0"],"materializeName":[""],"nullGroups":["include"],
           "orderBy":[""],"orderDir":["asc"]})",
       R"({"functions":[],"having":[]})"},
      {{"window", {}, Json::parse(R"({"windows":[{"fn":"row_number","output_field":"n"}]})"), std::vector<Row>{one_row()}},
       R"({"dataSource":["flow"],"materializeName":[""],"orderBy":[""],"orderDir":["asc"],"partitionBy":[""]})",
       R"({"windows":[]})"},
      {{"pivot", Json{{"pivotMode", "unpivot"}, {"unpivotColumns", "[\"v\"]"}}, Json::object(), std::vector<Row>{one_row()}},
       R"({"addRowTotal":["false"],"aggFn":["sum"],"dataSource":["flow"],"identityField":[""],"materializeName":[""],
           "nullValue":[""],"pivotColumns":["[]"],"pivotField":[""],"pivotMode":["pivot"],"pivotSort":["asc"],
           "pivotType":["static"],"unpivotColumns":["[]"],"unpivotKeyField":["key"],"unpivotNullMode":["include"],
           "unpivotOrder":["identity_first"],"unpivotValueField":["value"],"valueField":[""]})",
       "{}"},
      {{"data_quality", {}, Json::parse(R"({"rules":[],"output_field":"q"})"), std::vector<Row>{one_row()}},
       "{}",
       R"({"output_field":[],"rules":[],"score_before_repair":[],"show_original":[],"thresholds":[],"weights":[]})"},
  };
  for (Case& c : cases) {
    // Copied first, because the setup, and its type with it, is moved into the probe below.
    const std::string type = c.setup.type;
    SCOPED_TRACE(type);
    ProbeRun p = probe(std::move(c.setup));
    // The empty text stands for a reading that ended without a refusal. If it did not, this kind's
    // readings are skipped and the loop still goes on to the other kinds.
    if (!probe_ended(p, "")) continue;
    EXPECT_EQ(readings_json(p.reading.props), Json::parse(c.props));
    // A key counts when it is read, whether or not it is set. The aggregate case leaves out having
    // but expects it here, while its advanced key is set and not expected.
    EXPECT_EQ(readings_json(p.reading.config), Json::parse(c.config));
  }
}

// What the panels can leave unset or wrong is refused before the reading ends, with the
// node's start text; the probe then sees no end of the reading.
TEST(AnalyticsSettings, RefusalsComeBeforeTheEndOfTheReading) {
  // The refusal is the whole text, and the streak one carries no node id. Modes are matched by
  // case, so Unpivot is unknown although unpivot is a mode. The cases with empty braces as input
  // have none connected: their source is a dataset, and its missing name is what must stop them.
  struct Case {
    NodeRunSetup setup;
    const char* refusal;
  } cases[] = {
      {{"aggregate", {}, Json::parse(R"({"functions":[]})"), std::vector<Row>{one_row()}},
       "aggregate n1: no aggregation function. Open the Mapping tab and add at least one."},
      {{"aggregate", {}, Json::parse(R"({"functions":[{"fn":"mode","alias":"m"}]})"), std::vector<Row>{one_row()}},
       "aggregate n1: unknown aggregation function 'mode'"},
      {{"window", {}, Json::parse(R"({"windows":[]})"), std::vector<Row>{one_row()}},
       "window n1: no function configured. Open the Mapping tab and add at least one window function."},
      {{"window", {}, Json::parse(R"({"windows":[{"fn":"streak","output_field":"s"}]})"), std::vector<Row>{one_row()}},
       "window: the streak function requires a condition (field 'Streak condition')"},
      {{"pivot", Json{{"pivotField", "v"}}, Json::object(), std::vector<Row>{one_row()}},
       "pivot n1: in pivot mode, pivot field and value field are required."},
      {{"pivot", Json{{"pivotMode", "unpivot"}}, Json::object(), std::vector<Row>{one_row()}},
       "pivot n1: in unpivot mode, select at least one column to rotate."},
      {{"pivot", Json{{"pivotMode", "Unpivot"}}, Json::object(), std::vector<Row>{one_row()}},
       "pivot n1: unknown mode 'Unpivot'"},
      {{"data_quality", {},
        Json::parse(R"({"rules":[{"id":"r1","field":"v","dimension":"conformity","check_type":"pattern","pattern":"([a-"}]})"),
        std::vector<Row>{one_row()}},
       "data_quality n1: rule 'r1': invalid regex '([a-': missing ]: [a-"},
      {{"aggregate", Json{{"dataSource", "materialize"}}, Json::parse(R"({"functions":[{"fn":"count","alias":"n"}]})"), {}},
       "aggregate n1: 'Materialize' source without a dataset name. Select it in the panel."},
      {{"window", Json{{"dataSource", "materialize"}}, Json::parse(R"({"windows":[{"fn":"row_number","output_field":"r"}]})"), {}},
       "window n1: 'Materialize' source without a dataset name. Select it in the panel."},
      {{"pivot", Json{{"dataSource", "materialize"}, {"pivotField", "k"}, {"valueField", "v"}}, Json::object(), {}},
       "pivot n1: 'Materialize' source without a dataset name. Select it in the panel."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    probe_ended(probe(std::move(c.setup)), c.refusal);
  }
}

}  // namespace analytics_settings_test
}  // namespace kx
