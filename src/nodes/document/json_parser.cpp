/*
 * Runs the JSON parser node: each input row brings either a file, which is read as a stream, or a
 * document in the source field, which is parsed in memory. Both ways end in emit_extracted, which
 * applies the flow's skip, reject and merge rules and hands the row to the sink. stream_file goes
 * through the file once per flow, and a flow that reads only plain members takes them through
 * MemberMatch without building the element. run_json_parser prepares one plan per flow and leaves
 * the row loop and its reporting to run_document_parser.
 */
#include "nodes/document/json_parser.hpp"

#include <algorithm>
#include <new>

#include "engine/config/json_parser_config.hpp"
#include "engine/exec/node_messages.hpp"
#include "nodes/document/document_parser_loop.hpp"
#include "nodes/document/streamed_documents.hpp"
#include "nodes/file/document_file_row.hpp"
#include "nodes/file/document_input.hpp"
#include "nodes/file/json_document_path.hpp"
#include "nodes/file/json_document_reader.hpp"

namespace kx {
namespace {

// An incomplete row goes to the sink without the parent fields; only a kept row is merged.
void emit_extracted(Extracted extracted, const JsonParserFlow& flow, const Row& input, const std::string& source_field,
                    RecordSink& sink) {
  switch (extracted.mark) {
    case ExtractMark::Skipped: return;
    case ExtractMark::KeptWithError: sink.incomplete(std::move(extracted.row), flow.label); return;
    case ExtractMark::Kept: break;
  }
  if (flow.mergeParent) {
    // The extracted fields win: a parent field is added only where the row has no column of that
    // name yet.
    Row parent = copy_row_fields(input, source_field, flow);
    for (std::size_t i = 0; i < parent.values.size(); ++i)
      row_set_if_absent(extracted.row, parent.schema->columns[i], std::move(parent.values[i]));
  }
  sink.record(flow.id, std::move(extracted.row));
}

void emit_element(const Json& element, const Json& document, const JsonParserFlow& flow, const JsonFlowPlan& plan,
                  const Row& input, const std::string& source_field, FailureTally& failures, RecordSink& sink) {
  emit_extracted(json_parser_extract(element, document, flow, plan, failures), flow, input, source_field, sink);
}

// A flow whose fields each read one member: the element's members go straight to
// the fields that read them, the element itself is never built.
struct MemberMatch {
  std::vector<std::string> keys;              // distinct member names
  // Fields reading a, b, a give the keys a, b and the entries 0, 1, 0, so one value read from the
  // element serves both fields.
  std::vector<std::size_t> key_of;            // field -> key
  std::vector<Json> values;                   // key -> the element's value
  std::vector<bool> seen;
  // Points into values, so the pointers hold for the current element only; the next one writes
  // over the same places.
  std::vector<const Json*> found;

  explicit MemberMatch(const JsonFlowPlan& plan) {
    for (const JsonFieldPaths& p : plan.paths) {
      auto at = std::find(keys.begin(), keys.end(), p.item_path);
      key_of.push_back(static_cast<std::size_t>(at - keys.begin()));
      if (at == keys.end()) keys.push_back(p.item_path);
    }
    // Sized once and never grown afterwards, which keeps the pointers handed out by found_values
    // in place.
    values.resize(keys.size());
    seen.resize(keys.size());
    found.resize(key_of.size());
  }
  // Only the marks are cleared. Values of the previous element stay behind but cannot be reached,
  // because found_values looks at seen first.
  void begin() { std::fill(seen.begin(), seen.end(), false); }
  void member(std::string_view key, Json&& value) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] == key) {
        // A member that occurs twice in an element leaves its last value. Members no field reads
        // match no key and are dropped.
        values[k] = std::move(value);
        seen[k] = true;
        return;
      }
    }
  }
  const std::vector<const Json*>& found_values() {
    for (std::size_t i = 0; i < key_of.size(); ++i) found[i] = seen[key_of[i]] ? &values[key_of[i]] : nullptr;
    return found;
  }
};

// The true marks the problem as fatal, so the row loop fails the node even when a reject port is
// connected.
DocumentProblem fatal(std::string detail) { return DocumentProblem{"invalid_json", std::move(detail), true, {}}; }

// A file handed over by the File Input, read once per flow, one element at a time.
// What fails here is what would have failed the File Input reading the file whole.
std::optional<DocumentProblem> stream_file(const DocumentFile& file, const JsonParserConfig& config,
                                           const std::vector<JsonFlowPlan>& plans, const Row& row,
                                           FailureTally& failures, RecordSink& sink) {
  auto source_steps = parse_json_document_path(file.json_path);
  if (!source_steps) return fatal(source_steps.error());
  const Json no_document;  // streamed flows read nothing from the whole document
  for (std::size_t f = 0; f < config.flows.size(); ++f) {
    const JsonParserFlow& flow = config.flows[f];
    // The path is the File Input's own steps followed by the flow's, and isArray chooses between
    // all elements and the first, as it does for documents held in memory.
    JsonDataQuery query{*source_steps, flow.isArray ? JsonTake::Elements : JsonTake::FirstElement, file.limits, true};
    const auto flow_steps = json_parser_path_steps(flow.jsonPath);
    // A flow path that cannot be turned into steps gives no records for this flow; the other flows
    // still run.
    if (!flow_steps) continue;
    query.path.insert(query.path.end(), flow_steps->begin(), flow_steps->end());
    // Opened again for each flow, because every flow needs its own pass from the start of the
    // file.
    auto input = DocumentInput::open(file.path, file.encoding);
    if (!input) return fatal(input.error());
    const TextPieces pieces = input->pieces();
    auto each = [&](Json&& element) {
      emit_element(element, no_document, flow, plans[f], row, config.sourceField, failures, sink);
      return true;
    };
    std::expected<JsonDataRead, JsonDataError> read;
    if (plans[f].members_only) {
      MemberMatch match(plans[f]);
      const JsonMemberSink members{[&] { match.begin(); },
                                   [&](std::string_view key, Json&& value) { match.member(key, std::move(value)); },
                                   [&] {
                                     // Closes one element: the members gathered since begin become
                                     // a row through the same json_parser_row that built elements
                                     // use.
                                     emit_extracted(json_parser_row(flow, plans[f], match.found_values(), failures),
                                                    flow, row, config.sourceField, sink);
                                     return true;
                                   },
                                   each};
      read = read_json_members(pieces, query, members);
    } else {
      read = read_json_data(pieces, query, each);
    }
    if (!read) return fatal(json_file_error(file.path, read.error()));
    // Tells whose path missed. With two source steps and one flow step, a miss at step 0 or 1 is
    // the File Input's path and fails the node; a miss at step 2 is the flow's and only means no
    // records.
    if (!read->found && read->miss != JsonPathMiss::None && read->missed_step < source_steps->size()) {
      return fatal(json_document_path_error(file.json_path, *source_steps, read->missed_step));
    }
  }
  return std::nullopt;
}

}  // namespace

NodeOutcome run_json_parser(const NodeContext& ctx, std::optional<RowReceiver> input, OutputPorts outputs) {
  auto config = read_parser_setup<JsonParserConfig>(ctx, "json_parser", input.has_value());
  // Returned unchanged, since it may be the outcome of a settings probe and not a failure.
  if (!config) return std::move(config.error());
  FailureTally failures;
  std::vector<JsonFlowPlan> plans;
  // plans[f] belongs to config->flows[f]; both ways of reading rely on this shared index.
  for (const JsonParserFlow& flow : config->flows) plans.push_back(json_flow_plan(flow));
  DocumentParserLoop loop{"json_parser", "JSON", "kept as they are", config->sourceField, config->hasReject, {}};
  // Captures config, plans and failures by reference, which holds because run_document_parser uses
  // the handler only within this call.
  loop.handle = [&](const Row& row, std::uint64_t number, RecordSink& sink) -> std::optional<DocumentProblem> {
    // A row carrying a file is read from that file, and the source field is then not looked at as
    // a document.
    if (auto file = document_file_of(row)) {
      try {
        return stream_file(*file, *config, plans, row, failures, sink);
      } catch (const std::bad_alloc&) {
        // Running out of memory on a file becomes a fatal problem naming the file, so the node
        // ends with an ordinary error instead of an escaping exception.
        return fatal(out_of_memory_reading("'" + file->path + "'"));
      }
    }
    auto document = row_field_json(row, config->sourceField);
    if (!document) {
      const RowDocumentError& e = document.error();
      if (e.reason == "source_field_missing") return DocumentProblem{e.reason, "", false, {}};
      return DocumentProblem{e.reason, fmt::format("the JSON of input row {} cannot be read: {}", number, e.detail),
                             false, {}};
    }
    for (std::size_t f = 0; f < config->flows.size(); ++f) {
      const JsonParserFlow& flow = config->flows[f];
      const Json* value = json_path_get(*document, flow.jsonPath);
      // An absent or null value gives this flow no records and is no problem of the document.
      if (!value || value->is_null()) continue;
      auto emit = [&](const Json& element) {
        emit_element(element, *document, flow, plans[f], row, config->sourceField, failures, sink);
      };
      // A value that is not an array gives one record whatever isArray says. For the array [a, b],
      // isArray gives two records and otherwise only a is used; an empty array gives none either
      // way.
      if (!value->is_array()) {
        emit(*value);
      } else if (flow.isArray) {
        for (const Json& item : *value) emit(item);
      } else if (!value->empty()) {
        emit(value->front());
      }
    }
    // A document that was read but matched no flow also ends here: no records, yet nothing to
    // reject.
    return std::nullopt;
  };
  // The input can be dereferenced because read_parser_setup has refused a node without one.
  return run_document_parser(ctx, std::move(*input), std::move(outputs), std::move(loop), failures);
}

}  // namespace kx
