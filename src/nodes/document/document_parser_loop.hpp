// The row loop the JSON and XML parser nodes share: each input row's document is
// read once, its records go to the port named by their flow, unreadable documents
// and incomplete records go to "reject" (or are counted and dropped), and the
// end-of-input panel lines and NodeCompleted are published. Runs on the node's
// own thread.
#pragma once

#include <functional>
#include <unordered_map>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include <expected>

#include <fmt/format.h>

#include "engine/exec/node_context.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "engine/plan/node_config_entry.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/exec/ports.hpp"
#include "engine/exec/row_channel.hpp"
#include "nodes/document/json_extract.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// Where a record goes; given to the per-document step. Rows wait in one routed
// batch and cross to their ports a run of one port at a time (see ports.hpp), so
// that a document of many records does not pay a channel wake-up per record.
class RecordSink {
 public:
  explicit RecordSink(OutputPorts& outputs);
  // A complete record for the flow's port.
  void record(const std::string& port, Row row);
  // A record missing a required field; `flow_label` goes into `_source_flow`.
  void incomplete(Row row, const std::string& flow_label);
  // Any row for a port, counted by the caller.
  void emit(const std::string& port, Row row);
  // Sends what waits.
  void flush();

  std::stop_token cancel;
  bool has_reject = false;
  std::uint64_t rows_out = 0;
  std::uint64_t rows_rejected = 0;

 private:
  std::vector<RowSender> senders_;
  std::unordered_map<std::string, std::size_t> ports_;  // connected ports by name
  const std::string* last_port_ = nullptr;
  std::size_t last_index_ = 0;
  RoutedBatch pending_;
};


// An input row whose document gave no records: its field is missing, or the
// document cannot be read.
struct DocumentProblem {
  std::string reason;  // "source_field_missing", "invalid_json", "invalid_xml"
  // What is wrong and where ("input row 3: mismatched tag at line 2 column 7"); a
  // missing field has none.
  std::string detail;
  // The document could not even be read (its file): the node fails whatever
  // Reject says.
  bool fatal = false;
  // The row that goes to Reject in place of the input row.
  std::optional<Row> reject_row;
};

struct DocumentParserLoop {
  std::string_view node_type;      // "json_parser" / "xml_parser"
  std::string_view document_kind;  // "JSON" / "XML"
  std::string_view kept_as;        // end of the conversion line
  std::string source_field;
  bool has_reject = false;
  // Handles one input row (counted from 1): the problem when it gave no records.
  std::function<std::optional<DocumentProblem>(const Row&, std::uint64_t, RecordSink&)> handle;
};

// True when the node sends what it cannot read to a connected "reject" port: then
// an unreadable document goes there, else it fails the node.
bool reject_wired(bool has_reject, const OutputPorts& outputs);

// The setup of both parsers, in order: the settings envelope, the config record,
// the source field, the flows (the refusals of the settings), the end of the
// settings reading, the input. Under the settings probe it ends with the probe's
// outcome, which the caller returns as it is.
template <class Config>
std::expected<Config, NodeOutcome> read_parser_setup(const NodeContext& ctx, std::string_view node_type,
                                                     bool has_input) {
  const std::string& id = ctx.node.node_id;
  auto refuse = [](std::string text) { return std::unexpected<NodeOutcome>(std::unexpected(std::move(text))); };
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return refuse(fmt::format("{} {}: {}", node_type, id, spec.error()));
  auto config = read_config_record<Config>(*spec);
  if (!config) return refuse(fmt::format("{} {}: invalid config: {}", node_type, id, config.error()));
  if (config->sourceField.empty()) return refuse(fmt::format("{} {}: source field not configured.", node_type, id));
  if (config->flows.empty()) return refuse(fmt::format("{} {}: no flow configured.", node_type, id));
  if (auto end = settings_read(ctx, *spec, node_type)) return std::unexpected(std::move(*end));
  if (!has_input) return refuse(fmt::format("{} {} requires a connected input", node_type, id));
  return std::move(*config);
}

NodeOutcome run_document_parser(const NodeContext& ctx, RowReceiver input, OutputPorts outputs,
                                DocumentParserLoop loop, FailureTally& failures);

}  // namespace kx
