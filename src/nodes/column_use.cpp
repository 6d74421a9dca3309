#include "nodes/column_use.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "engine/config/field_records.hpp"
#include "engine/config/filter_plan.hpp"
#include "engine/config/tmap_plan.hpp"
#include "engine/config/union_config.hpp"
#include "engine/exec/unread_fields.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/plan/node_config_entry.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/sort_key.hpp"
#include "nodes/analytics/aggregate_functions.hpp"
#include "nodes/analytics/pivot_rotation.hpp"
#include "nodes/analytics/window_functions.hpp"
#include "nodes/file/file_sink_partitions.hpp"
#include "nodes/file/file_sink_settings.hpp"
#include "nodes/transform/filter_conditions.hpp"
#include "nodes/transform/join.hpp"
#include "nodes/transform/transform.hpp"

namespace kx {
namespace {

using Columns = std::optional<std::set<std::string>>;  // none: every column

void add(Columns& into, const Columns& more) {
  if (!into) return;
  if (!more) {
    into.reset();
    return;
  }
  into->insert(more->begin(), more->end());
}

void add(Columns& into, const std::vector<std::string>& names) {
  if (into) into->insert(names.begin(), names.end());
}

bool reads(const Columns& columns, const std::string& name) { return !columns || columns->contains(name); }

// The fields an expression tree names, of whichever input.
std::vector<std::string> tree_fields(const Json& tree) {
  UnreadFields fields;
  unread_fields_add_any_input_tree(fields, tree);
  return std::move(fields.names);
}

// The input fields an aggregate reads: its keys and the fields of its functions.
// A function filter is an expression over the whole row: every column.
Columns aggregate_reads(const NodeSpec& spec) {
  auto settings = aggregate_config(spec);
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
Columns pivot_reads(const NodeSpec& spec) {
  const PivotSettings s = read_pivot_config(spec);
  if (s.pivot_mode != "pivot" || s.data_source != "flow") return std::nullopt;
  std::set<std::string> read(s.identity_fields.begin(), s.identity_fields.end());
  read.insert(s.pivot_field);
  read.insert(s.value_field);
  return read;
}

// A filter passes its rows on whole, to whichever port: its conditions' fields and
// what is read behind every port.
Columns filter_reads(const NodeSpec& spec, Columns behind) {
  auto plan = read_config_record<FilterPlan>(spec);
  if (!plan) return std::nullopt;
  UnreadFields fields;
  filter_read_fields(fields, *plan);
  add(behind, fields.names);
  return behind;
}

// A transform computes its fields from the input row and passes the row on ("add",
// "replace") or not ("select"). A computed field nothing behind reads needs none of
// its expression's fields; under "replace" the input column of a computed name goes
// no further (under "add" a row's own column keeps its value).
Columns transform_reads(const NodeSpec& spec, const Columns& behind) {
  const TransformMode mode = transform_mode(spec);
  const Json* fields = get_config(spec, "fields");
  // Fields that do not read as a list are computed by none of the modes.
  if (fields == nullptr || !fields->is_array()) return std::nullopt;
  Columns read = mode == TransformMode::Select ? Columns(std::set<std::string>{}) : behind;
  std::vector<FieldExpr> computed;
  for (const Json& item : *fields) {
    auto field = read_field_expr(item);
    if (!field || !expr_node_from_json(field->expr.json)) return std::nullopt;
    if (mode == TransformMode::Replace && read) read->erase(field->name);
    computed.push_back(std::move(*field));
  }
  for (const FieldExpr& field : computed)
    if (reads(behind, field.name)) add(read, tree_fields(field.expr.json));
  return read;
}

// A window passes its rows on with the functions' fields added: its partition and
// order fields, the functions' fields and conditions, and what is read behind it.
Columns window_reads(const NodeSpec& spec, Columns behind) {
  auto s = window_config(spec);
  if (!s || s->data_source != "flow") return std::nullopt;
  add(behind, s->partition_by);
  for (const SortKey& key : parse_order_by(s->order_by, s->order_dir)) add(behind, {key.field});
  for (const WindowDef& def : s->windows) {
    if (!def.field.empty()) add(behind, {def.field});
    if (def.expr) add(behind, tree_fields(def.expr->json));
  }
  return behind;
}

// A joined row holds the left row's columns, then the right row's, a right name the
// left rows have taking the prefix; a reject row is a left row. So a left column is
// read when its name is read behind either port, a right column when its name or
// the prefixed name is read behind the output; and each side's keys and the fields
// the condition names (a bare name may be either side's).
Columns join_reads(const NodeSpec& spec, const std::string& handle, const Columns& behind_output,
                   const Columns& behind_reject) {
  auto s = read_join_settings(spec, "");
  if (!s) return std::nullopt;
  const bool left = handle == "input_left";
  std::vector<std::string> condition;
  if (const Json* tree = get_config(spec, "condition"); tree && !tree->is_null()) condition = tree_fields(*tree);
  if (!left && (handle != "input_right" || s->from_dataset)) return std::nullopt;
  Columns read = behind_output;
  if (left) {
    add(read, behind_reject);
    add(read, s->left_fields);
    add(read, condition);
    return read;
  }
  // Semi and anti joins send left rows only.
  if (s->kind == JoinKind::Semi || s->kind == JoinKind::Anti) read = std::set<std::string>{};
  if (read) {
    for (const std::string& name : *behind_output)
      if (name.starts_with(s->right_prefix)) read->insert(name.substr(s->right_prefix.size()));
  }
  add(read, s->right_fields);
  add(read, condition);
  return read;
}

// A TMap builds every output row from its expressions: the fields they name, of
// whichever input, and the lookups' key fields.
Columns tmap_reads(const NodeSpec& spec) {
  auto plan = read_config_record<TMapPlan>(spec);
  if (!plan) return std::nullopt;
  UnreadFields fields;
  for (const TMapLookupPlan& lookup : plan->lookups) {
    for (const TMapJoinPairPlan& pair : lookup.join_pairs) {
      unread_fields_add_any_input_tree(fields, pair.src_key_expr.json);
      if (pair.dst_key_expr) unread_fields_add_any_input_tree(fields, pair.dst_key_expr->json);
      else unread_fields_add_name(fields, pair.dst_field);
    }
  }
  for (const TMapOutputPlan& output : plan->outputs) {
    if (output.filter_expr) unread_fields_add_any_input_tree(fields, output.filter_expr->json);
    for (const TMapOutputFieldPlan& field : output.fields) unread_fields_add_any_input_tree(fields, field.expr.json);
  }
  for (const TMapTransformPlan& t : plan->transforms) unread_fields_add_any_input_tree(fields, t.expr.json);
  return std::set<std::string>(fields.names.begin(), fields.names.end());
}

// A union with a mapping reads each flow's mapped columns that are read behind it;
// without one it passes the rows on.
Columns union_reads(const NodeSpec& spec, const std::string& handle, const Columns& behind) {
  auto config = read_config_record<UnionConfig>(spec);
  if (!config) return std::nullopt;
  if (config->fields.empty()) return behind;
  std::set<std::string> read;
  for (const UnionField& field : config->fields) {
    auto from = field.from.find(handle);
    if (from != field.from.end() && reads(behind, field.name)) read.insert(from->second);
  }
  return read;
}

// A file sink with chosen columns (or writing one field's value) reads those and
// its partition field; any other sink writes every field.
Columns sink_file_reads(const NodeSpec& spec) {
  auto s = read_file_sink_settings(spec);
  if (!s || s->replay) return std::nullopt;
  auto rule = read_partition_rule(spec, *s);
  if (!rule) return std::nullopt;
  std::set<std::string> read;
  if (s->raw) {
    read.insert(s->raw_field);
  } else {
    if (s->mapping.entries.empty()) return std::nullopt;
    for (const MapField& entry : s->mapping.entries) read.insert(map_field_source_name(entry));
  }
  if (rule->kind == PartitionKind::Field) read.insert(rule->field);
  if (rule->kind == PartitionKind::Date) read.insert(rule->timestamp_field);
  return read;
}

// What the nodes of one lane read of the rows on their inputs, worked out from the
// lane's edges backwards.
class LaneColumnUse {
public:
  explicit LaneColumnUse(const LanePlan& lane) : lane_(lane) {}

  // The columns read of the rows `node_id` sends on its ports that `port` accepts.
  template <class Port>
  Columns behind(const std::string& node_id, Port port) {
    Columns read = std::set<std::string>{};
    for (const EdgePlan& edge : lane_.edges) {
      if (edge.source_node != node_id || !port(edge.source_handle)) continue;
      add(read, input_reads(edge.target_node, edge.target_handle));
      if (!read) break;
    }
    return read;
  }

private:
  Columns input_reads(const std::string& node_id, const std::string& handle) {
    const auto key = std::make_pair(node_id, handle);
    if (auto known = known_.find(key); known != known_.end()) return known->second;
    // A loop back to a node on the way reads every column.
    known_.emplace(key, std::nullopt);
    Columns read = work_out(node_id, handle);
    known_.insert_or_assign(key, read);
    return read;
  }

  Columns work_out(const std::string& node_id, const std::string& handle) {
    const NodePlan* node = nullptr;
    for (const NodePlan& n : lane_.nodes)
      if (n.node_id == node_id) node = &n;
    // Rows a node hands to its catch port may be read whole.
    if (node == nullptr || has_catch_edge(node_id)) return std::nullopt;
    auto spec = build_node_spec(node->spec);
    if (!spec) return std::nullopt;
    const std::string& type = node->node_type;
    const auto every_port = [](const std::string&) { return true; };
    if (type == "join") {
      return join_reads(*spec, handle, behind(node_id, [](const std::string& p) { return p != "reject"; }),
                        behind(node_id, [](const std::string& p) { return p == "reject"; }));
    }
    if (type == "tmap") return tmap_reads(*spec);
    if (type == "union") return union_reads(*spec, handle, behind(node_id, every_port));
    if (handle != "input") return std::nullopt;
    if (type == "aggregate") return aggregate_reads(*spec);
    if (type == "pivot") return pivot_reads(*spec);
    if (type == "filter") return filter_reads(*spec, behind(node_id, every_port));
    if (type == "transform" || type == "transform_fields") return transform_reads(*spec, behind(node_id, every_port));
    if (type == "window") return window_reads(*spec, behind(node_id, every_port));
    if (type == "sink_file") return sink_file_reads(*spec);
    return std::nullopt;
  }

  bool has_catch_edge(const std::string& node_id) const {
    return std::ranges::any_of(lane_.edges,
                               [&](const EdgePlan& e) { return e.source_node == node_id && e.source_handle == "catch"; });
  }

  const LanePlan& lane_;
  std::map<std::pair<std::string, std::string>, Columns> known_;
};

}  // namespace

std::optional<std::set<std::string>> columns_read_downstream(const LanePlan& lane, const std::string& node_id) {
  LaneColumnUse use(lane);
  // Rows on any port but the output may be read whole.
  for (const EdgePlan& edge : lane.edges)
    if (edge.source_node == node_id && edge.source_handle != "output") return std::nullopt;
  return use.behind(node_id, [](const std::string&) { return true; });
}

}  // namespace kx
