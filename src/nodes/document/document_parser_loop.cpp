#include "nodes/document/document_parser_loop.hpp"

#include <fmt/format.h>

#include "engine/exec/node_messages.hpp"
#include "nodes/arm_clock.hpp"

namespace kx {

void parser_emit(OutputPorts& outputs, const std::string& port, Row row, std::stop_token cancel) {
  auto it = outputs.find(port);
  if (it == outputs.end()) return;
  (void)it->second.send(std::move(row), cancel);
}

void RecordSink::record(const std::string& port, Row row) {
  parser_emit(*outputs, port, std::move(row), cancel);
  ++rows_out;
}

void RecordSink::incomplete(Row row, const std::string& flow_label) {
  ++rows_rejected;
  if (!has_reject) return;
  row_set(row, "_reject_reason", std::string("missing_required_field"));
  row_set(row, "_source_flow", flow_label);
  parser_emit(*outputs, "reject", std::move(row), cancel);
}

bool reject_wired(bool has_reject, const OutputPorts& outputs) { return has_reject && outputs.contains("reject"); }

NodeOutcome run_document_parser(const NodeContext& ctx, RowReceiver input, OutputPorts outputs,
                                DocumentParserLoop loop, FailureTally& failures) {
  const auto start = ArmClock::now();
  RecordSink sink;
  sink.outputs = &outputs;
  sink.cancel = ctx.cancel;
  sink.has_reject = loop.has_reject;
  std::uint64_t rows_in = 0;
  std::uint64_t discarded = 0;
  const bool wired = reject_wired(loop.has_reject, outputs);
  while (auto row = input.recv(ctx.cancel)) {
    ++rows_in;
    std::optional<DocumentProblem> problem = loop.handle(*row, rows_in, sink);
    if (!problem) continue;
    const bool missing = problem->reason == "source_field_missing";
    // A document that cannot be read must not pass for one without records.
    if (problem->fatal || (!missing && !wired)) {
      return std::unexpected(fmt::format("{} {}: {}", loop.node_type, ctx.node.node_id, problem->detail));
    }
    ++sink.rows_rejected;
    if (!loop.has_reject) {
      ++discarded;
      continue;
    }
    Row rejected = problem->reject_row ? std::move(*problem->reject_row) : std::move(*row);
    row_set(rejected, "_reject_reason", std::move(problem->reason));
    if (!missing) row_set(rejected, "_reject_detail", std::move(problem->detail));
    parser_emit(outputs, "reject", std::move(rejected), ctx.cancel);
  }
  if (discarded > 0) {
    emit_node_log(ctx.node, ctx.node.label, "warn", 0,
                  fmt::format("{} row(s) without a readable {} in '{}' were discarded (enable Reject to keep them)",
                              discarded, loop.document_kind, loop.source_field),
                  "panel");
  }
  for (const auto& [field, failure] : failures) {
    const std::string line = fmt::format("field '{}': {} value(s) could not be converted to {} and were {}",
                                         field, failure.count, failure.type, loop.kept_as);
    emit_node_log(ctx.node, ctx.node.label, "warn", 0, node_named_text(ctx.node, line), "panel");
  }
  NodeStats stats{rows_in, sink.rows_out, sink.rows_rejected, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
