// The warnings of values that did not convert name their node by label and id, so a
// plan with two nodes of one kind tells which of them warned.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"
#include "nodes/row_node_harness.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace conversion_warnings_test {

// Runs one value that cannot become a number through four node types and expects the same warning
// from each, differing only in the field and the type name.
TEST(ConversionWarnings, NameTheNodeByLabelAndId) {
  test::TempFolder folder;
  // What varies between the node types: where the settings go, which port takes the rows, and how
  // the warning names the field. The tmap case prefixes it with the output's label, as in "Out.n".
  struct Case {
    const char* type;
    Json props;
    Json config;
    const char* input_port;
    const char* field;
    const char* type_name;
  };
  const Case cases[] = {
      {"tmap", Json::object(), Json::parse(R"({"main_input_id":"rows","lookups":[],"transforms":[],
         "outputs":[{"output_id":"o","label":"Out","fields":[
           {"name":"n","type":"integer","expr":{"kind":"DirectFieldRef","field":"n"}}]}],"lane_variables":[]})"),
       "input_main", "Out.n", "integer"},
      {"sink_file",
       Json{{"path", folder / "out.csv"},
            {"fileColumns", R"([{"sourceField":"n","outputName":"m","type":"integer","include":true}])"}},
       Json(), "input", "m", "integer"},
      {"explode",
       Json{{"explodeSource", "flow_field"},
            {"flowField", "n"},
            {"explodeMapping", R"([{"sourceField":"value","outputName":"v","type":"integer"}])"}},
       Json(), "input", "v", "integer"},
      {"json_serializer", Json::object(), Json::parse(R"({"apply_types":true,"tree":[
         {"key":"rows","type":"array","iterHandle":"input","children":[
           {"key":"k","type":"number","sourceHandle":"input","sourceField":"n"}]}]})"),
       "input", "k", "number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    NodeCall call;
    call.ctx = test::node_context("conversion-warnings", "n7", c.props);
    call.ctx.node.label = "Orders out";
    // A null config marks a node set up through its props alone, so the spec is left as it is.
    if (!c.config.is_null()) call.ctx.spec["config"] = c.config;
    call.node_type = c.type;
    // Explode reads the text as a one-element list; the others take it as the field's value.
    const std::string value = std::string(c.type) == "explode" ? R"(["x"])" : "x";
    call.inputs.emplace(c.input_port, test::ended_input({test::text_row({{"n", value}})}));
    auto [tx, rx] = row_channel(8);
    // The tmap port bears the output_id from its config, "o".
    call.outputs.emplace(std::string(c.type) == "tmap" ? "o" : "output", std::move(tx));
    // Taken before the run, so events of earlier cases, which use the same node id, are not picked
    // up again.
    const std::uint64_t cursor = test::bus_cursor();
    testing::internal::CaptureStderr();
    const NodeOutcome outcome = node_dispatch(std::move(call));
    // The captured text is dropped; the call is there to end the capture before an assertion can
    // leave the test.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome) << outcome.error();
    std::vector<std::string> warnings;
    // Other events of the node are ignored, but a second warning would fail the comparison.
    for (const std::string& event : test::node_events_since(cursor, "n7"))
      if (event.starts_with("log|warn|")) warnings.push_back(event);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{fmt::format(
                  "log|warn|0|panel|Orders out (n7): field '{}': 1 value(s) could not be converted to {} "
                  "and were kept as they are",
                  c.field, c.type_name)}));
  }
}

}  // namespace conversion_warnings_test
}  // namespace kx
