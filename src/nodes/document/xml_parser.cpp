#include "nodes/document/xml_parser.hpp"

#include "engine/config/xml_parser_config.hpp"
#include "nodes/document/document_parser_loop.hpp"
#include "nodes/document/xml_tree.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

NodeOutcome run_xml_parser(const NodeContext& ctx, std::optional<RowReceiver> input, OutputPorts outputs) {
  auto config = read_parser_setup<XmlParserConfig>(ctx, "xml_parser", input.has_value());
  if (!config) return std::move(config.error());
  FailureTally failures;
  const XmlExtractOptions options{config->ignoreNamespaces, config->trimText, config->applyTypes};
  DocumentParserLoop loop{"xml_parser", "XML", "kept as text", config->sourceField, config->hasReject, {}};
  loop.handle = [&](const Row& row, RecordSink& sink) -> std::optional<std::string> {
    const Value* field = row_get(row, config->sourceField);
    if (!field || std::holds_alternative<Null>(*field)) return std::string("source_field_missing");
    const std::string* text = std::get_if<std::string>(field);
    const std::string other = text ? std::string() : value_to_text(*field);
    auto tree = xml_parse_tree(text ? *text : other, config->trimText);
    if (!tree) return std::string("invalid_xml");
    for (const XmlParserFlow& flow : config->flows) {
      const std::vector<std::uint32_t> selected = xml_select(*tree, flow.xpath, config->ignoreNamespaces);
      const std::size_t taken = flow.isRepeating ? selected.size() : std::min<std::size_t>(selected.size(), 1);
      for (std::size_t i = 0; i < taken; ++i) {
        Extracted extracted = xml_parser_extract(*tree, selected[i], flow, options, failures);
        if (extracted.mark == ExtractMark::Skipped) continue;
        if (extracted.mark == ExtractMark::KeptWithError) sink.incomplete(std::move(extracted.row), flow.label);
        else sink.record(flow.id, std::move(extracted.row));
      }
    }
    return std::nullopt;
  };
  return run_document_parser(ctx, std::move(*input), std::move(outputs), std::move(loop), failures);
}

}  // namespace kx
