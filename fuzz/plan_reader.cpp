// The plan reader from JSON text and from the parsed value: whatever the text, a
// plan read from text reads the same from its value, and a failure names the same
// fault without the position (repeated keys aside: text refuses them, a parsed value
// has kept only the last; and an enumeration given as an object without exactly one
// key, which each reading names in its own words).
#include <string>

#include "engine/json/json_reader.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/json/record_reader.hpp"
#include "engine/plan/plan.hpp"
#include "engine/values/value_json.hpp"
#include "fuzz_support.hpp"

namespace kx {
const RecordDecl& json_record(Tag<Plan>);

namespace {

Json plan_json(const Plan& plan) {
  Json lanes = Json::array();
  for (const auto& lane : plan.lanes) {
    Json nodes = Json::array();
    for (const auto& n : lane.nodes) nodes.push_back({n.node_id, n.node_type, n.label, n.config, n.spec});
    Json edges = Json::array();
    for (const auto& e : lane.edges)
      edges.push_back({e.edge_id, e.source_node, e.source_handle, e.target_node, e.target_handle});
    Json variables = Json::object();
    for (const auto& [name, value] : lane.variables) variables[name] = value_to_json_tagged(value);
    Json transactions = Json::array();
    for (const auto& t : lane.transactions) transactions.push_back({t.id, t.name, t.mode, t.timeout, t.on_error});
    Json datasets = Json::array();
    for (const auto& d : lane.datasets) datasets.push_back({d.name, d.node_id});
    Json counters = Json::array();
    for (const auto& c : lane.counters) counters.push_back({c.name, c.step, static_cast<int>(c.reset)});
    lanes.push_back({lane.lane_id, lane.label, nodes, edges, variables, transactions, datasets, counters});
  }
  Json bridges = Json::array();
  for (const auto& b : plan.bridges)
    bridges.push_back({b.bridge_id, b.source_lane, b.source_node, b.target_lane, b.target_node});
  return {plan.run_id, lanes, bridges};
}

// True when some object of the text repeats a key.
bool repeats_a_key(std::string_view text, const Json& parsed) {
  JsonTextReader reader(text);
  Json kept;
  if (!reader.take_held_back(kept)) return false;
  return json_dump(kept) != json_dump(parsed);
}

// The messages of one fault: the same text, or the pair the two readings give for
// an enumeration written as an object without exactly one key.
bool same_fault(const std::string& from_text, const std::string& from_value) {
  return from_text == from_value ||
         (from_text == "expected value" && from_value == "invalid value: map, expected map with a single key");
}

}  // namespace
}  // namespace kx

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  const std::string_view text = fuzz::as_text(data, size);
  const auto from_text = read_json_text_error<Plan>(text);
  const auto parsed = parse_json(text);
  if (from_text) KX_FUZZ_CHECK(parsed.has_value(), "a plan read from text is well-formed JSON");
  if (!parsed) return 0;
  const auto from_value = read_json_value<Plan>(*parsed);
  if (from_text) {
    KX_FUZZ_CHECK(from_value.has_value(), "a plan read from text reads from its value");
    KX_FUZZ_CHECK(json_dump(plan_json(*from_text)) == json_dump(plan_json(*from_value)),
                  "the plan from text equals the plan from its value");
    return 0;
  }
  if (repeats_a_key(text, *parsed)) return 0;
  KX_FUZZ_CHECK(!from_value.has_value(), "a plan refused from text is refused from its value");
  KX_FUZZ_CHECK(same_fault(from_text.error().message, from_value.error()),
                "one fault, one message: text \"" + from_text.error().message + "\", value \"" +
                    from_value.error() + "\"");
  return 0;
}
