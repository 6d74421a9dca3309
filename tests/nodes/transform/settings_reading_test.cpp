// The settings reading of the transform kinds, as the settings probe sees it: each
// body reads its props and top-level config keys, refuses bad settings before the
// end of that reading, and under the probe stops there.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/settings_probe_run.hpp"

namespace kx {
namespace transform_settings_reading_test {

using test::probe_node;
using test::ProbeRun;

// Keeps the keys and drops the defaults recorded with them, so a case can list just the names it
// expects.
std::set<std::string> key_set_of(const UsedProps::Readings& readings) {
  std::set<std::string> out;
  for (const auto& [key, defaults] : readings) out.insert(key);
  return out;
}

// One settings text for one node kind, with the ports it is wired to and how its reading should
// end.
struct Case {
  const char* name;
  const char* type;
  const char* spec;
  // The wiring is part of what is tested: the union that demands equal fields is refused only
  // because a second flow, in2, has no source for 'id'.
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  // The full message, including the node id n1.
  const char* refusal;                // empty: the reading ends at the boundary
  std::set<std::string> config_keys;  // top-level config keys read (boundary cases)
};

// Wherever a refusal is expected, its text must match as a whole, so a change to a message in a
// node body has to be made here too.
TEST(SettingsReading, TransformKindsReadTheirSettingsAndRefuseBeforeTheBoundary) {
  const std::vector<std::string> main_in{"input"}, main_out{"output"};
  // Some settings differ by a detail that decides the outcome. The mode "concat" is read to the
  // end while "Concat" is refused, so the union's mode is case-sensitive. The explode with empty
  // props is refused for a missing dataset name, not for a missing field, which shows that
  // Materialize is its default source; only with explodeSource set to flow_field does the missing
  // field matter. The join by key still reads "condition", although only the custom join requires
  // one.
  const Case cases[] = {
      {"join by key", "join", R"({"props":{"join_type":"inner","leftKey":"user_id","rightKey":"user_id"},"config":{}})",
       {"input_left", "input_right"}, main_out, "", {"condition"}},
      {"custom join without condition", "join", R"({"props":{"join_type":"custom"},"config":{}})",
       {"input_left", "input_right"}, main_out,
       "join n1: the custom join has no condition. Write it in the panel (e.g. left.price >= right.min_price).", {}},
      {"join from a Materialize without a name", "join", R"({"props":{"rightSource":"materialize"}})",
       {"input_left"}, main_out,
       "join n1: right source 'Materialize' without a dataset name. Select it in the panel.", {}},
      {"filter", "filter",
       R"({"config":{"conditions":[{"id":"c","label":"big","mode":"visual","clauses":[{"field":"a","operator":">","value":"1"}]}]}})",
       main_in, main_out, "", {"conditions", "null_behavior", "case_sensitive", "exec_mode"}},
      {"filter with an invalid regex", "filter",
       R"({"config":{"conditions":[{"id":"c","label":"re","mode":"visual","clauses":[{"field":"a","operator":"regex","value":"([a-"}]}]}})",
       main_in, main_out, "filter n1: condition 're': invalid regex '([a-': missing ]: [a-", {}},
      {"union", "union", R"({"config":{"mode":"concat","fields":[{"name":"id","from":{"input_main":"id"}}]}})",
       {"input_main"}, main_out, "",
       {"mode", "fields", "missing_field", "add_source_field", "source_field_name", "zip_mismatch", "handle_labels"}},
      {"union of an unknown mode", "union", R"({"config":{"mode":"Concat"}})", {"input_main"}, main_out,
       "union n1: unknown mode 'Concat'", {}},
      {"union whose flows lack a field", "union",
       R"({"config":{"missing_field":"error","fields":[{"name":"id","from":{"input_main":"id"}}]}})",
       {"input_main", "in2"}, main_out,
       "union n1: the flows do not all have the same fields (missing field = error): 'id' (not in in2)", {}},
      {"explode of a flow field", "explode", R"({"props":{"explodeSource":"flow_field","flowField":"items"}})",
       main_in, main_out, "", {}},
      {"explode from a Materialize without a name", "explode", R"({"props":{}})", main_in, main_out,
       "explode n1: 'Materialize' source without a dataset name. Select it in the panel.", {}},
      {"explode of a flow field without the field", "explode", R"({"props":{"explodeSource":"flow_field"}})",
       main_in, main_out, "explode n1: no field to explode. Select it in the panel.", {}},
      {"transform", "transform", R"({"config":{"mode":"select","fields":[]}})", main_in, main_out, "",
       {"mode", "fields"}},
      {"tmap", "tmap",
       R"({"config":{"main_input_id":"input_main","lookups":[],"outputs":[],"transforms":[],"lane_variables":[]}})",
       {"input_main"}, main_out, "", {"main_input_id", "lookups", "outputs", "transforms", "lane_variables"}},
  };
  for (const Case& c : cases) {
    // Names the case in each failure below, as the checks themselves are shared by the whole
    // table.
    SCOPED_TRACE(c.name);
    ProbeRun r = probe_node(c.type, Json::parse(c.spec), Json(), c.inputs, c.outputs);
    // The config keys are compared only when probe_ended returns true; otherwise the loop goes on
    // to the next case.
    if (!test::probe_ended(r, c.refusal)) continue;
    // Set equality works both ways: a key the node starts to read fails here just like one it no
    // longer reads.
    EXPECT_EQ(key_set_of(r.reading.config), c.config_keys);
  }
}

// The props a join reads, with the defaults it applies: what its panel writes.
TEST(SettingsReading, JoinReadsEveryPanelKeyWithItsDefault) {
  // The only prop given is "key", which is not among the expected readings, so each expected entry
  // shows the default and not a value from the spec.
  ProbeRun r = probe_node("join", Json::parse(R"({"props":{"key":"user_id"}})"), Json(), {"input_left", "input_right"});
  // A reading that was refused early could hold only part of the props, so the comparison makes
  // sense only once the end was reached.
  ASSERT_TRUE(r.reading.reached);
  // Defaults are recorded as text whatever their type: the list is "[]" and the flag is "true".
  // Adding a prop to the join or changing a default means changing this table.
  const UsedProps::Readings expected{
      {"join_type", {"inner"}},  {"leftKey", {""}},         {"rightKey", {""}},      {"compositeKeys", {"[]"}},
      {"caseSensitive", {"true"}}, {"rightPrefix", {"r_"}}, {"duplicates", {"all"}}, {"nullKeys", {"exclude"}},
      {"rightSource", {"stream"}}, {"materializeName", {""}}};
  EXPECT_EQ(r.reading.props, expected);
}

}  // namespace transform_settings_reading_test
}  // namespace kx
