#include "nodes/document/json_parser.hpp"

#include "engine/config/json_parser_config.hpp"
#include "nodes/document/document_parser_loop.hpp"
#include "nodes/document/streamed_documents.hpp"
#include "nodes/file/document_file_row.hpp"
#include "nodes/file/document_input.hpp"
#include "nodes/file/json_document_path.hpp"
#include "nodes/file/json_document_reader.hpp"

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

DocumentProblem fatal(std::string detail) { return DocumentProblem{"invalid_json", std::move(detail), true, {}}; }

// A file handed over by the File Input, read once per flow, one element at a time.
// What fails here is what would have failed the File Input reading the file whole.
std::optional<DocumentProblem> stream_file(const DocumentFile& file, const JsonParserConfig& config, const Row& row,
                                           FailureTally& failures, RecordSink& sink) {
  auto source_steps = parse_json_document_path(file.json_path);
  if (!source_steps) return fatal(source_steps.error());
  const Json no_document;  // streamed flows read nothing from the whole document
  for (const JsonParserFlow& flow : config.flows) {
    JsonDataQuery query{*source_steps, flow.isArray ? JsonTake::Elements : JsonTake::FirstElement, file.limits, true};
    const auto flow_steps = json_parser_path_steps(flow.jsonPath);
    if (!flow_steps) continue;
    query.path.insert(query.path.end(), flow_steps->begin(), flow_steps->end());
    auto input = DocumentInput::open(file.path, file.encoding);
    if (!input) return fatal(input.error());
    const TextPieces pieces = input->pieces();
    auto read = read_json_data(pieces, query, [&](Json&& element) {
      emit_element(element, no_document, flow, row, config.sourceField, failures, sink);
      return true;
    });
    if (!read) return fatal(json_file_error(file.path, read.error()));
    if (!read->found && read->miss != JsonPathMiss::None && read->missed_step < source_steps->size()) {
      return fatal(json_document_path_error(file.json_path, *source_steps, read->missed_step));
    }
  }
  return std::nullopt;
}

}  // namespace

NodeOutcome run_json_parser(const NodeContext& ctx, std::optional<RowReceiver> input, OutputPorts outputs) {
  auto config = read_parser_setup<JsonParserConfig>(ctx, "json_parser", input.has_value());
  if (!config) return std::move(config.error());
  FailureTally failures;
  DocumentParserLoop loop{"json_parser", "JSON", "kept as they are", config->sourceField, config->hasReject, {}};
  loop.handle = [&](const Row& row, std::uint64_t number, RecordSink& sink) -> std::optional<DocumentProblem> {
    if (auto file = document_file_of(row)) return stream_file(*file, *config, row, failures, sink);
    auto document = row_field_json(row, config->sourceField);
    if (!document) {
      const RowDocumentError& e = document.error();
      if (e.reason == "source_field_missing") return DocumentProblem{e.reason, "", false, {}};
      return DocumentProblem{e.reason, fmt::format("the JSON of input row {} cannot be read: {}", number, e.detail),
                             false, {}};
    }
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
