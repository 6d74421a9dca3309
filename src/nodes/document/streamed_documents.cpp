/*
 * Decides from the lane's plan whether a file can go to its parser as a stream.
 * streamed_document_parser checks the source's format, then the edges around it, then the parser's
 * own config, and gives up at the first condition that fails. The two reason functions do the last
 * check, flow by flow, and return text that says which flow or field needs the whole document.
 * json_parser_path_steps serves both as that check for JSON and as the translation of a path into
 * steps.
 */
#include "nodes/document/streamed_documents.hpp"

#include <cctype>

#include <fmt/format.h>

#include "engine/plan/node_config_entry.hpp"
#include "engine/plan/node_spec.hpp"
#include "nodes/document/xml_stream.hpp"

namespace kx {
namespace {

// An index as json_path_get reads one: an optional "+" and decimal digits.
std::optional<std::uint64_t> plain_index(std::string_view text) {
  // "+2" reads as 2, while "+" alone, "-1" and an empty text give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t index = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const std::uint64_t next = index * 10 + static_cast<std::uint64_t>(c - '0');
    // Unsigned arithmetic wraps past 64 bits, and dividing back exposes it: 18446744073709551615
    // is read, but one more wraps to 0, and 0 / 10 is not the index held before that digit.
    if (next / 10 != index) return std::nullopt;
    index = next;
  }
  return index;
}

const NodePlan* find_node(const LanePlan& lane, const std::string& id) {
  for (const NodePlan& node : lane.nodes) {
    if (node.node_id == id) return &node;
  }
  return nullptr;
}

// The fallback stands in for a spec or props that is no object, a missing key and a value that is
// not a string, so callers need no checks of their own.
std::string prop_text(const Json& spec, const char* key, const char* fallback) {
  if (!spec.is_object()) return fallback;
  auto props = spec.find("props");
  if (props == spec.end() || !props->is_object()) return fallback;
  auto value = props->find(key);
  if (value == props->end() || !value->is_string()) return fallback;
  return value->get<std::string>();
}

template <class Config>
std::optional<Config> parser_config(const NodePlan& node) {
  // A spec that cannot be built and a config that cannot be read both give none, which the caller
  // takes as "do not stream".
  auto spec = build_node_spec(node.spec);
  if (!spec) return std::nullopt;
  auto config = read_config_record<Config>(*spec);
  if (!config) return std::nullopt;
  return std::move(*config);
}

}  // namespace

// "$.orders[*]" loses "$", "." and "[*]" and gives the one step "orders"; "data.items[2]" gives
// "data", "items" and index 2. No steps at all stand for the document's top value, which differs
// from none.
std::optional<std::vector<JsonPathStep>> json_parser_path_steps(std::string_view path) {
  std::vector<JsonPathStep> steps;
  if (path.empty() || path == "$") return steps;
  if (path.starts_with('$')) path.remove_prefix(1);
  if (path.starts_with('.')) path.remove_prefix(1);
  // Only a closing "[*]" is dropped. One further in, as in "a[*].b", reaches plain_index as "*"
  // and makes the whole path none.
  if (path.ends_with("[*]")) {
    path.remove_suffix(3);
    while (path.ends_with('.')) path.remove_suffix(1);
  }
  while (!path.empty()) {
    const auto dot = path.find('.');
    const std::string_view segment = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    // Doubled dots are passed over, so "a..b" walks like "a.b".
    if (segment.empty()) continue;
    const auto open = segment.find('[');
    // A segment is an index only when it ends in "]"; "a[0]b" stays a plain name.
    if (open == std::string_view::npos || segment.back() != ']') {
      steps.push_back(JsonPathStep{std::string(segment), 0, false});
      continue;
    }
    if (open > 0) steps.push_back(JsonPathStep{std::string(segment.substr(0, open)), 0, false});
    // Takes all between the first "[" and the closing "]", so "a[1][2]" yields "1][2", which is no
    // number, and the path gives none.
    const auto index = plain_index(segment.substr(open + 1, segment.size() - open - 2));
    if (!index) return std::nullopt;
    steps.push_back(JsonPathStep{"", *index, true});
  }
  return steps;
}

std::optional<std::string> json_parser_whole_document_reason(const JsonParserConfig& config) {
  for (const JsonParserFlow& flow : config.flows) {
    if (!json_parser_path_steps(flow.jsonPath)) {
      return fmt::format("the flow path '{}' is not a path of names and list indexes", flow.jsonPath);
    }
    if (flow.mergeParent) {
      // Without a list of parent fields the merge takes the input row's fields, the document's
      // among them; with a list, only the names "raw" and "content" rule streaming out.
      if (flow.parentFields.empty()) {
        return fmt::format("the flow '{}' adds the input row's fields, which hold the whole document",
                           flow.label.empty() ? flow.id : flow.label);
      }
      for (const std::string& name : flow.parentFields) {
        if (name == "raw" || name == "content") {
          return fmt::format("the flow '{}' adds the field '{}', which holds the whole document",
                             flow.label.empty() ? flow.id : flow.label, name);
        }
      }
    }
    const std::string prefix = json_flow_prefix(flow.jsonPath);
    for (const JsonParserField& field : flow.fields) {
      // A field with a root path may have to look outside its element, which is gone once records
      // are built one at a time.
      if (json_field_paths(prefix, field.jsonPath).root_path) {
        return fmt::format("the field '{}' reads '{}' from the whole document when its element lacks it",
                           field.name, field.jsonPath);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> xml_parser_whole_document_reason(const XmlParserConfig& config) {
  for (const XmlParserFlow& flow : config.flows) {
    if (auto reason = xml_flow_whole_document_reason(flow)) return reason;
  }
  return std::nullopt;
}

std::optional<std::string> streamed_document_parser(const LanePlan& lane, const std::string& source_id) {
  const NodePlan* source = find_node(lane, source_id);
  if (!source || source->node_type != "source_file") return std::nullopt;
  // The defaults matter: a source without a format counts as csv and is not streamed, and JSON
  // without jsonStructure counts as "object".
  const std::string format = prop_text(source->spec, "format", "csv");
  if (format != "xml" && format != "json") return std::nullopt;
  if (format == "json" && prop_text(source->spec, "jsonStructure", "object") == "array") return std::nullopt;
  const EdgePlan* only = nullptr;
  for (const EdgePlan& e : lane.edges) {
    if (e.source_node != source_id) continue;
    // A second edge out of the source, even to the same parser, means another reader of the rows.
    if (only) return std::nullopt;
    only = &e;
  }
  if (!only || (only->source_handle != "output" && !only->source_handle.empty())) return std::nullopt;
  if (only->target_handle != "input" && !only->target_handle.empty()) return std::nullopt;
  for (const EdgePlan& e : lane.edges) {
    // Compares addresses, so the loop has to take the edges by reference. An additional edge into
    // the parser would bring it rows from elsewhere.
    if (e.target_node == only->target_node && &e != only) return std::nullopt;
  }
  const NodePlan* parser = find_node(lane, only->target_node);
  if (!parser) return std::nullopt;
  if (format == "xml" && parser->node_type == "xml_parser") {
    auto config = parser_config<XmlParserConfig>(*parser);
    // XML streams only from the field "content"; the JSON branch below also accepts "raw".
    if (!config || config->sourceField != "content" || xml_parser_whole_document_reason(*config)) return std::nullopt;
    return parser->node_id;
  }
  if (format == "json" && parser->node_type == "json_parser") {
    auto config = parser_config<JsonParserConfig>(*parser);
    if (!config || (config->sourceField != "content" && config->sourceField != "raw") ||
        json_parser_whole_document_reason(*config)) {
      return std::nullopt;
    }
    return parser->node_id;
  }
  return std::nullopt;
}

}  // namespace kx
