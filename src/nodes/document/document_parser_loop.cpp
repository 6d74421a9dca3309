/*
 * Drives a parser node from its first input row to its completion message. run_document_parser
 * hands each row to loop.handle, which puts records into the RecordSink itself and returns a
 * problem when the document could not be used; the loop then fails the node, rejects the row or
 * counts it as discarded. The sink gathers the rows of all ports in one batch and keeps the counts
 * that end up in the stats.
 */
#include "nodes/document/document_parser_loop.hpp"

#include <fmt/format.h>

#include "engine/exec/node_messages.hpp"
#include "nodes/arm_clock.hpp"

namespace kx {

RecordSink::RecordSink(OutputPorts& outputs) {
  for (auto& [name, sender] : outputs) {
    ports_.emplace(name, senders_.size());
    senders_.push_back(sender);
  }
  pending_.reserve(kRoutedBatchSize);
}

void RecordSink::emit(const std::string& port, Row row) {
  // Compares addresses, not text, to spare a lookup per row. The string passed must therefore
  // outlive the sink and keep its content, as a flow's id or a static does; a temporary could sit
  // at the address of an earlier port name and get that port's index.
  if (&port != last_port_) {
    auto it = ports_.find(port);
    // A port that is not connected takes an index without a sender: dropped.
    last_index_ = it == ports_.end() ? senders_.size() : it->second;
    last_port_ = &port;
  }
  pending_.emplace_back(last_index_, std::move(row));
  if (pending_.size() >= kRoutedBatchSize) flush();
}

void RecordSink::flush() {
  if (!pending_.empty()) send_routed_rows(pending_, senders_, cancel);
}

void RecordSink::record(const std::string& port, Row row) {
  emit(port, std::move(row));
  ++rows_out;
}

void RecordSink::incomplete(Row row, const std::string& flow_label) {
  // Counted before the check, so an incomplete record shows in the stats even when Reject is off
  // and the row goes nowhere.
  ++rows_rejected;
  if (!has_reject) return;
  row_set(row, "_reject_reason", std::string("missing_required_field"));
  row_set(row, "_source_flow", flow_label);
  static const std::string reject = "reject";
  emit(reject, std::move(row));
}

bool reject_wired(bool has_reject, const OutputPorts& outputs) { return has_reject && outputs.contains("reject"); }

NodeOutcome run_document_parser(const NodeContext& ctx, RowReceiver input, OutputPorts outputs,
                                DocumentParserLoop loop, FailureTally& failures) {
  const auto start = ArmClock::now();
  RecordSink sink(outputs);
  sink.cancel = ctx.cancel;
  sink.has_reject = loop.has_reject;
  std::uint64_t rows_in = 0;
  std::uint64_t discarded = 0;
  const bool wired = reject_wired(loop.has_reject, outputs);
  while (auto row = input.recv(ctx.cancel)) {
    ++rows_in;
    std::optional<DocumentProblem> problem = loop.handle(*row, rows_in, sink);
    // Rows wait no longer than the next input row takes to come.
    if (input.queued() == 0) sink.flush();
    if (!problem) continue;
    // Worked out now because the reason is moved into the rejected row before this is asked for
    // the last time.
    const bool missing = problem->reason == "source_field_missing";
    // A document that cannot be read must not pass for one without records.
    if (problem->fatal || (!missing && !wired)) {
      return std::unexpected(fmt::format("{} {}: {}", loop.node_type, ctx.node.node_id, problem->detail));
    }
    ++sink.rows_rejected;
    // With Reject off only rows with a missing field get this far, as an unreadable document has
    // already failed the node. With Reject on but its port not connected, such a row counts as
    // rejected and is dropped by the sink, without adding to discarded.
    if (!loop.has_reject) {
      ++discarded;
      continue;
    }
    Row rejected = problem->reject_row ? std::move(*problem->reject_row) : std::move(*row);
    row_set(rejected, "_reject_reason", std::move(problem->reason));
    if (!missing) row_set(rejected, "_reject_detail", std::move(problem->detail));
    static const std::string reject = "reject";
    sink.emit(reject, std::move(rejected));
  }
  // Needed after the loop as well: a reject row is queued after the flush inside the loop, so the
  // last one would otherwise stay in the batch.
  sink.flush();
  if (discarded > 0) {
    emit_node_log(ctx.node, ctx.node.label, "warn", 0,
                  fmt::format("{} row(s) without a readable {} in '{}' were discarded (enable Reject to keep them)",
                              discarded, loop.document_kind, loop.source_field),
                  "panel");
  }
  // One line per field, however many values failed.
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
