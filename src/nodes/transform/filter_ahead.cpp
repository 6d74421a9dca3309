/*
 * Decides from a lane's plan whether the rows of a feeder can be judged before they reach its
 * filter, and builds the judges for it. filter_judges_ahead follows the feeder's edge to the
 * filter's config, gives up at the first requirement that does not hold, and otherwise returns a
 * factory. Each judge from that factory prepares a filter of its own, because evaluation writes
 * column hints that two threads must not share.
 */
#include "nodes/transform/filter_ahead.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/config/filter_plan.hpp"
#include "engine/exec/unread_fields.hpp"
#include "engine/plan/node_config_entry.hpp"
#include "engine/plan/node_spec.hpp"
#include "nodes/transform/filter_conditions.hpp"

namespace kx {
namespace {

class AheadJudge {
public:
  AheadJudge(PreparedFilter filter, std::vector<std::string> fields)
      : filter_(std::move(filter)), fields_(std::move(fields)) {}

  // True means the row may be kept back. A clause error or a missing field gives false, which
  // leaves the row to the filter.
  bool operator()(const Row& row) {
    // Rows that share a layout cost one comparison here; the field lookup by name runs again when
    // the layout changes.
    if (row.schema != layout_) {
      layout_ = row.schema;
      holds_fields_ = std::ranges::all_of(fields_, [&](const std::string& f) {
        return schema_position(*layout_, f).has_value();
      });
    }
    if (!holds_fields_) return false;
    for (std::size_t i = 0; i < filter_.conditions.size(); ++i) {
      // No variables are needed, since filter_judges_ahead lets visual conditions alone through.
      auto met = filter_condition_matches(filter_, i, row, nullptr);
      if (!met || *met) return false;
    }
    return true;
  }

private:
  PreparedFilter filter_;
  std::vector<std::string> fields_;
  SchemaRef layout_;  // held, so its address cannot pass to another layout
  bool holds_fields_ = false;
};

}  // namespace

std::optional<KeepBackJudges> filter_judges_ahead(const LanePlan& lane, const std::string& node_id) {
  // Only a pair the lane shares a kept-back count between: one edge out, no other in.
  if (!kept_back_pairs(lane.edges).by_feeder.contains(node_id)) return std::nullopt;
  const auto out = std::ranges::find(lane.edges, node_id, &EdgePlan::source_node);
  if (out->source_handle != "output") return std::nullopt;
  const std::string& filter_id = out->target_node;
  const auto rejects = [&](const EdgePlan& e) { return e.source_node == filter_id && e.source_handle == "reject"; };
  if (std::ranges::any_of(lane.edges, rejects)) return std::nullopt;
  const auto node = std::ranges::find(lane.nodes, filter_id, &NodePlan::node_id);
  if (node == lane.nodes.end() || node->node_type != "filter") return std::nullopt;
  auto spec = build_node_spec(node->spec);
  if (!spec) return std::nullopt;
  auto plan = read_config_record<FilterPlan>(*spec);
  if (!plan || (plan->exec_mode == "ordered_wait" && plan->conditions.size() >= 2)) return std::nullopt;
  auto prepared = filter_prepare_conditions(*plan);
  if (!prepared) return std::nullopt;
  if (!std::ranges::all_of(prepared->conditions,
                           [](const PreparedCondition& c) { return c.mode == ConditionMode::Visual; }))
    return std::nullopt;
  UnreadFields fields;
  // Must come before the plan is moved into `shared` below.
  filter_read_fields(fields, *plan);
  auto shared = std::make_shared<const FilterPlan>(std::move(*plan));
  auto make = [shared, names = fields.names]() -> KeepBackJudge {
    auto filter = filter_prepare_conditions(*shared);
    // Keeps no row back, so the filter judges them all.
    if (!filter) return [](const Row&) { return false; };
    auto judge = std::make_shared<AheadJudge>(std::move(*filter), names);
    return [judge](const Row& row) { return (*judge)(row); };
  };
  return KeepBackJudges{.make = std::move(make), .reads = fields.names};
}

}  // namespace kx
