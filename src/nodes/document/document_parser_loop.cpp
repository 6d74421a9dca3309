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

NodeOutcome run_document_parser(const NodeContext& ctx, RowReceiver input, OutputPorts outputs,
                                DocumentParserLoop loop, FailureTally& failures) {
  const auto start = ArmClock::now();
  RecordSink sink;
  sink.outputs = &outputs;
  sink.cancel = ctx.cancel;
  sink.has_reject = loop.has_reject;
  std::uint64_t rows_in = 0;
  std::uint64_t discarded = 0;
  while (auto row = input.recv(ctx.cancel)) {
    ++rows_in;
    std::optional<std::string> reason = loop.handle(*row, sink);
    if (!reason) continue;
    ++sink.rows_rejected;
    if (!loop.has_reject) {
      ++discarded;
      continue;
    }
    row_set(*row, "_reject_reason", std::move(*reason));
    parser_emit(outputs, "reject", std::move(*row), ctx.cancel);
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
