/*
 * Settings are read and checked first, then every input row is gathered, one document is built in
 * memory, dumped to text and sent as a single row. Rows pass by reference into build_document,
 * which leaves tree nodes and field mappings to the tree builder. The expression state and the
 * conversion tally are filled during the build, so both are reported only after it. A failed dump
 * is not fatal by itself: on_error decides between ending the run, a reject row and a null output.
 */
#include "nodes/document/json_serializer.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "engine/config/ser_plan.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/exec/overflow_warning.hpp"
#include "engine/plan/node_config_entry.hpp"
#include "engine/plan/node_spec.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/document/json_tree_builder.hpp"
#include "nodes/row_rendering.hpp"

namespace kx {
namespace {

Json build_document(const SerPlan& plan, const HandleRowRefs& collected, const Variables& variables,
                    TreeExprs& exprs, FailureTally& warnings) {
  // A tree wins over mappings, and mappings win over the plain form at the end. With a tree the
  // mappings still count, since array nodes take their dedup flag and field lists from them.
  if (!plan.tree.empty()) {
    // The empty second member means that no row is current at the root; array nodes set one for
    // their children.
    JsonBuildContext context{&collected, {}, &plan, &variables, &exprs, &warnings};
    Json document = Json::object();
    for (const TreeNode& node : plan.tree)
      if (auto v = build_json_tree_node(node, context)) document[node.key] = std::move(*v);
    return document;
  }
  if (!plan.mappings.empty()) return build_json_flow_mapping(plan, collected);
  Json document = Json::object();
  // Plain form: two rows on "input" and one on "b" give a "data" array of two objects and a "b"
  // array of one.
  for (const auto& [handle, rows] : collected) {
    Json array = Json::array();
    for (const Row* row : rows) array.push_back(row_to_json_object(*row));
    document[handle == "input" ? "data" : handle] = std::move(array);
  }
  return document;
}

}  // namespace

NodeOutcome run_json_serializer(const NodeContext& ctx, InputPorts inputs, OutputPorts outputs) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("json_serializer {}: {}", id, spec.error()));
  auto plan = read_config_record<SerPlan>(*spec);
  if (!plan) return std::unexpected(fmt::format("json_serializer {}: invalid config: {}", id, plan.error()));
  if (auto end = settings_read(ctx, *spec, "json_serializer")) return *end;
  const auto start = ArmClock::now();
  FailureTally warnings;

  NodeStats stats;
  const GatheredRows gathered = gather_input_rows(std::move(inputs), ctx.cancel, stats.rows_in);
  report_unread_tree_fields(*spec, gathered, ctx.node);
  std::fputs(fmt::format("[json_serializer {}] handles received: {}\n", id, handle_names(gathered)).c_str(), stderr);
  const Variables variables = ctx.variables;
  std::optional<RowSender> output = take_output_port(outputs, "output");
  std::optional<RowSender> reject = take_output_port(outputs, "reject");

  // These are pointers to the gathered rows, so gathered must outlive the document build.
  const HandleRowRefs collected = row_refs_of(gathered);
  TreeExprs exprs;
  Json document = build_document(*plan, collected, variables, exprs, warnings);
  report_overflow_rows(ctx.node, exprs.overflow_rows());
  if (!plan->envelope.empty()) document = Json{{plan->envelope, std::move(document)}};

  std::string text;
  std::string failure;
  // dump() throws on strings that are not valid UTF-8. Catching it here lets on_error choose the
  // outcome.
  try {
    text = plan->pretty ? document.dump(2) : document.dump();
  } catch (const nlohmann::json::exception& e) {
    failure = fmt::format("serialization failed: {}", e.what());
  }
  if (failure.empty()) {
    std::fputs(fmt::format("[json_serializer {}] document generated: {} characters\n", id, text.size()).c_str(), stderr);
    Row row = row_new();
    row_set(row, plan->output_field, std::move(text));
    // The row counts as output only when the port took it.
    if (output && output->send(std::move(row), ctx.cancel) == SendStatus::Sent) stats.rows_out = 1;
  } else {
    std::fputs(fmt::format("[json_serializer {}] {}\n", id, failure).c_str(), stderr);
    if (plan->on_error == "stop") return std::unexpected(fmt::format("json_serializer {}: {}", id, failure));
    Row row = row_new();
    if (plan->on_error == "reject") {
      row_set(row, "_json_error", failure);
      if (reject) (void)reject->send(std::move(row), ctx.cancel);
      stats.rows_rejected = 1;
    } else {
      row_set(row, plan->output_field, Null{});
      if (output) (void)output->send(std::move(row), ctx.cancel);
      stats.rows_out = 1;
    }
  }
  // Failed conversions don't fail the run; there is one log line per node key, with its count.
  for (const auto& [key, warning] : warnings) {
    const std::string line =
        fmt::format("field '{}': {} value(s) could not be converted to {} and were kept as they are", key,
                    warning.count, warning.type);
    emit_node_log(ctx.node, ctx.node.label, "warn", 0, node_named_text(ctx.node, line), "panel");
  }
  stats.elapsed_ms = elapsed_ms_since(start);
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
