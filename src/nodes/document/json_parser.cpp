#include "nodes/document/json_parser.hpp"

#include "engine/config/json_parser_config.hpp"
#include "nodes/document/document_parser_loop.hpp"

namespace kx {
namespace {

void emit_element(const Json& element, const Json& document, const JsonParserFlow& flow, const Row& input,
                  const std::string& source_field, FailureTally& failures, RecordSink& sink) {
  Extracted extracted = json_parser_extract(element, document, flow, failures);
  switch (extracted.mark) {
    case ExtractMark::Skipped: return;
    case ExtractMark::KeptWithError: sink.incomplete(std::move(extracted.row), flow.label); return;
    case ExtractMark::Kept: break;
  }
  if (flow.mergeParent) {
    Row parent = copy_row_fields(input, source_field, flow);
    for (std::size_t i = 0; i < parent.values.size(); ++i)
      row_set_if_absent(extracted.row, parent.schema->columns[i], std::move(parent.values[i]));
  }
  sink.record(flow.id, std::move(extracted.row));
}

}  // namespace

NodeOutcome run_json_parser(const NodeContext& ctx, std::optional<RowReceiver> input, OutputPorts outputs) {
  auto config = read_parser_setup<JsonParserConfig>(ctx, "json_parser", input.has_value());
  if (!config) return std::move(config.error());
  FailureTally failures;
  DocumentParserLoop loop{"json_parser", "JSON", "kept as they are", config->sourceField, config->hasReject, {}};
  loop.handle = [&](const Row& row, RecordSink& sink) -> std::optional<std::string> {
    auto document = row_field_json(row, config->sourceField);
    if (!document) return std::move(document.error());
    for (const JsonParserFlow& flow : config->flows) {
      const Json* value = json_path_get(*document, flow.jsonPath);
      if (!value || value->is_null()) continue;
      if (!value->is_array()) {
        emit_element(*value, *document, flow, row, config->sourceField, failures, sink);
      } else if (flow.isArray) {
        for (const Json& item : *value) emit_element(item, *document, flow, row, config->sourceField, failures, sink);
      } else if (!value->empty()) {
        emit_element(value->front(), *document, flow, row, config->sourceField, failures, sink);
      }
    }
    return std::nullopt;
  };
  return run_document_parser(ctx, std::move(*input), std::move(outputs), std::move(loop), failures);
}

}  // namespace kx
