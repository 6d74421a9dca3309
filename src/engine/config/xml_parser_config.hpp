// XmlParserConfig: the xml_parser node's source field, flows and fields, and the
// parser's own text transforms (used when types are not applied).
// Plain records, read once before the first row; safe to share read-only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"
#include "engine/values/value.hpp"

namespace kx {

struct XmlParserField {
  std::string name;
  std::string xpath;
  std::string type;
  std::string transform = "none";
  std::string onMissing = "null";
  std::optional<std::string> defaultValue;
};

struct XmlParserFlow {
  std::string id;
  std::string label;
  std::string xpath;
  bool isRepeating = false;
  std::vector<XmlParserField> fields;
};

struct XmlParserConfig {
  std::string sourceField;
  bool hasReject = false;
  std::vector<XmlParserFlow> flows;
  bool ignoreNamespaces = true;
  bool trimText = true;
  bool applyTypes = false;
};

// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<XmlParserField>);
const RecordDecl& json_record(Tag<XmlParserFlow>);
const RecordDecl& json_record(Tag<XmlParserConfig>);

std::expected<XmlParserField, std::string> read_xml_parser_field(Json value);
std::expected<XmlParserFlow, std::string> read_xml_parser_flow(Json value);
std::expected<XmlParserConfig, std::string> read_xml_parser_config(Json value);

// The parser's own transform of an extracted text ("none", "trim", "uppercase",
// "lowercase", "to_string", "to_integer", "to_decimal", "to_boolean", "to_date",
// "nullify_empty"; any other name leaves the text unchanged).
Value xml_parser_transform(const std::string& text, const std::string& transform);

}  // namespace kx
