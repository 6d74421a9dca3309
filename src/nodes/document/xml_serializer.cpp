/*
 * Settles the config before taking any row, gathers the inputs in full, then picks one of two
 * modes by whether plan->tree is empty. Both modes put their documents through
 * check_xml_well_formed, which has four outcomes: a pass goes to output, a reject sends its
 * message to reject, a skip is just counted, and a stop fails the run. The counts in `stats` are
 * reported at the end, a step that an error return leaves out.
 */
#include "nodes/document/xml_serializer.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "engine/config/xml_plan.hpp"
#include "engine/exec/overflow_warning.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/document/serializer_rows.hpp"
#include "nodes/document/xml_document_writer.hpp"
#include "nodes/document/xml_tree_writer.hpp"
#include "nodes/document/xml_well_formed.hpp"
#include "engine/plan/node_config_entry.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

NodeOutcome run_xml_serializer(const NodeContext& ctx, InputPorts inputs, OutputPorts outputs) {
  const std::string& id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("xml_serializer {}: {}", id, spec.error()));
  auto plan = read_config_record<XmlPlan>(*spec);
  if (!plan) return std::unexpected(fmt::format("xml_serializer {}: invalid config: {}", id, plan.error()));
  if (auto end = settings_read(ctx, *spec, "xml_serializer")) return *end;
  const auto start = ArmClock::now();

  NodeStats stats;
  // `gathered` owns the rows for the rest of the run. main_rows below holds bare pointers into it,
  // so it must stay unchanged until the loop ends.
  const GatheredRows gathered = gather_input_rows(std::move(inputs), ctx.cancel, stats.rows_in);
  report_unread_tree_fields(*spec, gathered, ctx.node);
  std::fputs(fmt::format("[xml_serializer {}] handles received: {}\n", id, handle_names(gathered)).c_str(), stderr);
  const Variables variables = ctx.variables;
  std::optional<RowSender> output = take_output_port(outputs, "output");
  std::optional<RowSender> reject = take_output_port(outputs, "reject");

  const XmlDocumentFrame frame{xml_plan_root_name(*plan), xml_plan_declarations(*plan), plan->xml_declaration,
                               plan->encoding, plan->pretty};
  auto stop_error = [&](const std::string& message) {
    return std::unexpected(fmt::format("xml_serializer {}: the produced XML is not well formed: {}", id, message));
  };

  // With a tree, one document is written whatever the row count, even for no rows at all.
  if (!plan->tree.empty()) {
    const HandleRowRefs collected = row_refs_of(gathered);
    TreeExprs exprs;
    XmlTreeContext context{&collected, {}, &plan->mappings, &plan->tree, plan->pretty, &variables, &exprs};
    const std::string document = frame_xml_document(frame, write_xml_tree(plan->tree, context, 1));
    // Must follow write_xml_tree, which works on `exprs` through the pointer in `context`.
    report_overflow_rows(ctx.node, exprs.overflow_rows());
    std::fputs(fmt::format("[xml_serializer {}] document generated: {} characters\n", id, document.size()).c_str(),
               stderr);
    XmlCheck check = check_xml_well_formed(plan->validate, plan->on_error, document);
    if (auto* pass = std::get_if<XmlCheckPass>(&check)) {
      Row row = row_new();
      row_set(row, plan->output_field, std::move(pass->text));
      if (output && output->send(std::move(row), ctx.cancel) == SendStatus::Sent) stats.rows_out = 1;
    } else if (auto* rejected = std::get_if<XmlCheckReject>(&check)) {
      Row row = row_new();
      row_set(row, "_xml_error", std::move(rejected->message));
      if (reject) (void)reject->send(std::move(row), ctx.cancel);
      stats.rows_rejected = 1;
    } else if (std::holds_alternative<XmlCheckSkip>(check)) {
      stats.rows_rejected = 1;
    } else {
      return stop_error(std::get<XmlCheckStop>(check).message);
    }
  } else {
    std::vector<const Row*> main_rows;
    // An "input" handle wins even when it holds no rows: with "input" empty and five rows on
    // another handle, no document is made.
    if (auto it = gathered.find("input"); it != gathered.end()) {
      for (const Row& row : it->second) main_rows.push_back(&row);
    } else {
      for (const auto& [handle, rows] : gathered)
        for (const Row& row : rows) main_rows.push_back(&row);
    }
    for (const Row* source : main_rows) {
      Row row = *source;
      XmlCheck check = check_xml_well_formed(plan->validate, plan->on_error, build_xml_document(row, plan->legacy, frame));
      if (auto* pass = std::get_if<XmlCheckPass>(&check)) {
        row_set(row, plan->output_field, std::move(pass->text));
        // Without an output port the loop goes on, so rejects are still sent and a stop still
        // fails the run.
        if (!output) continue;
        // A send that does not succeed ends the loop, and the counts so far are still reported.
        if (output->send(std::move(row), ctx.cancel) != SendStatus::Sent) break;
        ++stats.rows_out;
      } else if (auto* rejected = std::get_if<XmlCheckReject>(&check)) {
        row_set(row, "_xml_error", std::move(rejected->message));
        // The result is ignored: a failed send here does not end the loop, and the row counts as
        // rejected either way.
        if (reject) (void)reject->send(std::move(row), ctx.cancel);
        ++stats.rows_rejected;
      } else if (std::holds_alternative<XmlCheckSkip>(check)) {
        ++stats.rows_rejected;
      } else {
        // Rows sent before this point stay sent, although the run ends as an error.
        return stop_error(std::get<XmlCheckStop>(check).message);
      }
    }
  }
  stats.elapsed_ms = elapsed_ms_since(start);
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
