#include "nodes/analytics/aggregate.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "nodes/analytics/aggregate_functions.hpp"
#include "nodes/analytics/compiled_condition.hpp"
#include "nodes/analytics/source_rows.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/rows/row_key.hpp"
#include "engine/rows/row_sort.hpp"
#include "engine/rows/sort_key.hpp"

namespace kx {
namespace {

struct PreparedFunction {
  const AggFunction* def;
  std::optional<CompiledExpr> filter;
};

// Groups in the order of their first row; each holds its rows' positions.
struct Groups {
  std::vector<std::vector<std::size_t>> members;
};

Groups group_rows(std::span<const Row> rows, const AggregateSettings& s) {
  Groups groups;
  std::unordered_map<std::string, std::size_t> by_key;
  const bool exclude_nulls = s.null_groups == "exclude";
  std::string key;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    key.clear();
    bool has_null = false;
    for (const std::string& field : s.group_by) {
      const Value* v = row_get(rows[i], field);
      has_null = has_null || v == nullptr || is_null(*v);
      row_key_add_part(key, v);
    }
    if (exclude_nulls && has_null) continue;
    auto [it, inserted] = by_key.try_emplace(key, groups.members.size());
    if (inserted) groups.members.emplace_back();
    groups.members[it->second].push_back(i);
  }
  return groups;
}

}  // namespace

NodeOutcome run_aggregate(const NodeContext& ctx, std::optional<RowReceiver> input, RowSender output) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("aggregate {}: {}", id, spec.error()));
  auto settings = aggregate_config(*spec);
  if (!settings) return std::unexpected(fmt::format("aggregate {}: {}", id, settings.error()));
  report_unused_props(*spec, "aggregate", id);
  const AggregateSettings& s = *settings;
  if (s.functions.empty()) {
    return std::unexpected(
        fmt::format("aggregate {}: no aggregation function. Open the Mapping tab and add at least one.", id));
  }
  std::vector<PreparedFunction> functions;
  functions.reserve(s.functions.size());
  for (const AggFunction& f : s.functions) {
    if (!is_aggregate_function(f.fn))
      return std::unexpected(fmt::format("aggregate {}: unknown aggregation function '{}'", id, f.fn));
    auto filter = compile_setting_expr(f.filter);
    if (!filter)
      return std::unexpected(fmt::format("aggregate {}: invalid structured config (functions/having): {}", id, filter.error()));
    functions.push_back(PreparedFunction{&f, std::move(*filter)});
  }
  auto having = compile_setting_expr(s.having);
  if (!having)
    return std::unexpected(fmt::format("aggregate {}: invalid structured config (functions/having): {}", id, having.error()));

  const auto start = ArmClock::now();
  auto source = gather_source_rows(ctx, "aggregate", input, s.data_source, s.materialize_name);
  if (!source) return std::unexpected(std::move(source.error()));
  const std::span<const Row> rows = source->rows();
  const Variables variables = ctx.variables;

  const Groups groups = group_rows(rows, s);
  std::vector<Row> results;
  results.reserve(groups.members.size());
  std::vector<const Value*> values;
  for (const std::vector<std::size_t>& members : groups.members) {
    const Row& first = rows[members.front()];
    Row out = row_new();
    for (const std::string& field : s.group_by) {
      const Value* v = row_get(first, field);
      row_set(out, field, v ? *v : Value(Null{}));
    }
    for (const PreparedFunction& f : functions) {
      const AggFunction& def = *f.def;
      values.clear();
      std::int64_t selected = 0;
      for (std::size_t i : members) {
        const Row& row = rows[i];
        if (f.filter && !holds_on_row(*f.filter, row, variables)) continue;
        ++selected;
        if (const Value* v = row_get(row, def.field)) values.push_back(v);
      }
      if (def.fn == "count" && def.field.empty()) row_set(out, def.alias, Value(selected));
      else row_set(out, def.alias, aggregate_values(values, def.fn, def.separator));
    }
    if (*having && !holds_on_row(**having, out, variables)) continue;
    results.push_back(std::move(out));
  }

  const std::vector<SortKey> keys = parse_order_by(s.order_by, s.order_dir);
  if (!results.empty() && !keys.empty()) {
    const std::string missing = sort_fields_missing(results.front(), keys);
    if (!missing.empty()) {
      emit_node_log(ctx.node, ctx.node.label, "warn", 0,
                    fmt::format("Order by: field(s) not in the result: {} \u2014 they do not affect the order (use "
                                "the group-by fields or the aliases)",
                                missing),
                    "panel");
    }
  }
  sort_rows(results, keys);
  if (s.limit > 0 && results.size() > s.limit) results.resize(s.limit);
  diag_line(fmt::format("[aggregate] {}: {} rows \u2192 {} groups\n", id, rows.size(), results.size()));

  const std::uint64_t sent = send_result_rows(output, results, ctx.cancel);
  if (ctx.cancel.stop_requested()) return std::unexpected(std::string());
  NodeStats stats{rows.size(), sent, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
