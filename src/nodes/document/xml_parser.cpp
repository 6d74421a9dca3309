/*
 * Turns XML documents into records, one set per configured flow. run_xml_parser builds a handler
 * that the shared parser loop uses for input rows: a row that carries a file goes to stream_file,
 * other rows have their source field parsed into a tree in memory. Both ways end in emit_record,
 * which extracts one element and passes the result to the sink. Problems come back as a
 * DocumentProblem, where `fatal` separates a failure of reading from a bad document.
 */
#include "nodes/document/xml_parser.hpp"

#include <filesystem>
#include <new>

#include "engine/config/xml_parser_config.hpp"
#include "engine/values/value_text.hpp"
#include "engine/exec/node_messages.hpp"
#include "nodes/document/document_parser_loop.hpp"
#include "nodes/document/xml_stream.hpp"
#include "nodes/document/xml_tree.hpp"
#include "nodes/file/document_file_row.hpp"
#include "nodes/file/document_input.hpp"
#include "nodes/file/file_encoding.hpp"
#include "nodes/file/whole_file.hpp"

namespace kx {
namespace {

void emit_record(const XmlTree& tree, std::uint32_t element, const XmlParserFlow& flow,
                 const XmlExtractOptions& options, FailureTally& failures, RecordSink& sink) {
  Extracted extracted = xml_parser_extract(tree, element, flow, options, failures);
  // A skipped element leaves no trace in the sink. One kept with an error goes to `incomplete`
  // under the flow's label, a good one to `record` under its id.
  if (extracted.mark == ExtractMark::Skipped) return;
  if (extracted.mark == ExtractMark::KeptWithError) sink.incomplete(std::move(extracted.row), flow.label);
  else sink.record(flow.id, std::move(extracted.row));
}

DocumentProblem fatal(std::string detail) { return DocumentProblem{"invalid_xml", std::move(detail), true, {}}; }

// The row a File Input would have sent for the file, for Reject: its text, or Null
// when the text is past the value limit.
Row content_row(const DocumentFile& file) {
  Row row = row_new();
  std::error_code error;
  const auto size = std::filesystem::file_size(file.path, error);
  Value content = Null{};
  // The size is checked before reading, so a huge file is not loaded just to be rejected. A
  // failure to size, read or decode the file also leaves Null.
  if (!error && size <= file.limits.max_value_bytes) {
    if (auto bytes = read_whole_file(file.path)) {
      if (auto text = decode_text(*bytes, file.encoding)) content = std::move(*text);
    }
  }
  row_set(row, "content", std::move(content));
  return row;
}

// A file handed over by the File Input, read once per flow, one record at a time.
// With Reject wired the document is checked whole first, so that a bad one sends no
// record anywhere.
std::optional<DocumentProblem> stream_file(const DocumentFile& file, const XmlParserConfig& config, bool wired,
                                           const XmlExtractOptions& options, FailureTally& failures,
                                           RecordSink& sink) {
  const XmlStreamSettings settings{config.trimText, config.ignoreNamespaces, file.limits};
  auto unreadable = [&](const XmlReadError& e) -> DocumentProblem {
    // Trouble with the input itself is fatal, while malformed XML counts against this document
    // only.
    if (e.kind == XmlReadFailure::Input) return fatal(e.message);
    return DocumentProblem{"invalid_xml", fmt::format("the XML of '{}' cannot be read: {}", file.path, e.text()),
                           false, {}};
  };
  if (wired) {
    auto input = DocumentInput::open(file.path, file.encoding);
    if (!input) return fatal(input.error());
    auto checked = xml_check_document(input->pieces(), settings);
    if (!checked) {
      DocumentProblem problem = unreadable(checked.error());
      // Only a problem that is not fatal gets a row for Reject.
      if (!problem.fatal) problem.reject_row = content_row(file);
      return problem;
    }
  }
  for (const XmlParserFlow& flow : config.flows) {
    // Each flow opens the file again, because the previous flow's pass has used up its pieces;
    // three flows mean three reads, plus the check when Reject is wired.
    auto input = DocumentInput::open(file.path, file.encoding);
    if (!input) return fatal(input.error());
    // Records reach the sink while the file is still being read, so without the check above those
    // ahead of a bad spot have already gone out when the error appears.
    auto read = xml_stream_records(input->pieces(), flow, settings, [&](const XmlTree& tree, std::uint32_t element) {
      emit_record(tree, element, flow, options, failures, sink);
      return true;
    });
    if (!read) {
      DocumentProblem problem = unreadable(read.error());
      // Checked good a moment ago: the file changed while it was read.
      if (wired) problem.fatal = true;
      return problem;
    }
  }
  return std::nullopt;
}

}  // namespace

NodeOutcome run_xml_parser(const NodeContext& ctx, std::optional<RowReceiver> input, OutputPorts outputs) {
  auto config = read_parser_setup<XmlParserConfig>(ctx, "xml_parser", input.has_value());
  if (!config) return std::move(config.error());
  FailureTally failures;
  const XmlExtractOptions options{config->ignoreNamespaces, config->trimText, config->applyTypes};
  // Has to be worked out before `outputs` is moved into the loop at the end.
  const bool wired = reject_wired(config->hasReject, outputs);
  DocumentParserLoop loop{"xml_parser", "XML", "kept as text", config->sourceField, config->hasReject, {}};
  // The handler refers to the config, options and tally of this call by reference, so it must not
  // outlive it.
  loop.handle = [&](const Row& row, std::uint64_t number, RecordSink& sink) -> std::optional<DocumentProblem> {
    if (auto file = document_file_of(row)) {
      try {
        return stream_file(*file, *config, wired, options, failures, sink);
      } catch (const std::bad_alloc&) {
        // Running out of memory on one file ends as a fatal problem that names the file, not as an
        // exception leaving the handler.
        return fatal(out_of_memory_reading("'" + file->path + "'"));
      }
    }
    const Value* field = row_get(row, config->sourceField);
    if (!field || std::holds_alternative<Null>(*field)) return DocumentProblem{"source_field_missing", "", false, {}};
    const std::string* text = std::get_if<std::string>(field);
    // Converted only when the value is not text already; a string is parsed in place without a
    // copy.
    const std::string other = text ? std::string() : value_to_text(*field);
    // The whole text is parsed before a flow runs, so a malformed row emits no records. The flows
    // then share this one tree.
    auto tree = xml_parse_tree(text ? *text : other, config->trimText);
    if (!tree) {
      return DocumentProblem{"invalid_xml", fmt::format("the XML of input row {} cannot be read: {}", number, tree.error()),
                             false, {}};
    }
    for (const XmlParserFlow& flow : config->flows) {
      const std::vector<std::uint32_t> selected = xml_select(*tree, flow.xpath, config->ignoreNamespaces);
      // A flow that does not repeat takes the first match at most: three matches give one record,
      // none gives none.
      const std::size_t taken = flow.isRepeating ? selected.size() : std::min<std::size_t>(selected.size(), 1);
      for (std::size_t i = 0; i < taken; ++i) emit_record(*tree, selected[i], flow, options, failures, sink);
    }
    return std::nullopt;
  };
  return run_document_parser(ctx, std::move(*input), std::move(outputs), std::move(loop), failures);
}

}  // namespace kx
