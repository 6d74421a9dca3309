#include "nodes/column_use.hpp"

#include <algorithm>

#include "engine/plan/node_spec.hpp"
#include "nodes/analytics/aggregate_functions.hpp"
#include "nodes/analytics/pivot_rotation.hpp"

namespace kx {
namespace {

using Columns = std::optional<std::set<std::string>>;

// The input fields an aggregate reads: its keys and the fields of its functions.
// A function filter is an expression over the whole row: every column.
Columns aggregate_reads(const NodePlan& node) {
  auto spec = build_node_spec(node.spec);
  if (!spec) return std::nullopt;
  auto settings = aggregate_config(*spec);
  if (!settings || settings->data_source != "flow") return std::nullopt;
  std::set<std::string> read(settings->group_by.begin(), settings->group_by.end());
  for (const AggFunction& f : settings->functions) {
    if (f.filter) return std::nullopt;
    if (f.field.empty()) {
      if (f.fn != "count") return std::nullopt;
      continue;
    }
    read.insert(f.field);
  }
  return read;
}

// A pivot (not an unpivot, which passes the other columns on) reads its identity,
// pivot and value fields.
Columns pivot_reads(const NodePlan& node) {
  auto spec = build_node_spec(node.spec);
  if (!spec) return std::nullopt;
  const PivotSettings s = read_pivot_config(*spec);
  if (s.pivot_mode != "pivot" || s.data_source != "flow") return std::nullopt;
  std::set<std::string> read(s.identity_fields.begin(), s.identity_fields.end());
  read.insert(s.pivot_field);
  read.insert(s.value_field);
  return read;
}

bool has_catch_edge(const LanePlan& lane, const std::string& node_id) {
  return std::ranges::any_of(lane.edges,
                             [&](const EdgePlan& e) { return e.source_node == node_id && e.source_handle == "catch"; });
}

// What `node` reads of the rows arriving on its port `handle`. Rows a node hands
// to its catch port may be read whole.
Columns input_reads(const LanePlan& lane, const NodePlan& node, const std::string& handle) {
  if (handle != "input" || has_catch_edge(lane, node.node_id)) return std::nullopt;
  if (node.node_type == "aggregate") return aggregate_reads(node);
  if (node.node_type == "pivot") return pivot_reads(node);
  return std::nullopt;
}

}  // namespace

std::optional<std::set<std::string>> columns_read_downstream(const LanePlan& lane, const std::string& node_id) {
  std::set<std::string> read;
  for (const EdgePlan& edge : lane.edges) {
    if (edge.source_node != node_id) continue;
    if (edge.source_handle != "output") return std::nullopt;
    const NodePlan* target = nullptr;
    for (const NodePlan& n : lane.nodes)
      if (n.node_id == edge.target_node) target = &n;
    if (target == nullptr) return std::nullopt;
    Columns got = input_reads(lane, *target, edge.target_handle);
    if (!got) return std::nullopt;
    read.merge(*got);
  }
  return read;
}

}  // namespace kx
