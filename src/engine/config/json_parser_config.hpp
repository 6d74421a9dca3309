// JsonParserConfig: the json_parser node's source field, flows and fields, and
// how a field's path is seen from its flow.
// Plain records, read once before the first row; safe to share read-only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct JsonParserField {
  std::string name;
  std::string jsonPath;
  std::string type;
  std::string transform = "none";
  std::string onMissing = "null";
  std::optional<std::string> defaultValue;
};

struct JsonParserFlow {
  std::string id;
  std::string label;
  std::string jsonPath;
  bool isArray = false;
  bool mergeParent = false;
  std::vector<std::string> parentFields;
  std::vector<JsonParserField> fields;
};

struct JsonParserConfig {
  std::string sourceField;
  bool hasReject = false;
  std::vector<JsonParserFlow> flows;
};

// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<JsonParserField>);
const RecordDecl& json_record(Tag<JsonParserFlow>);
const RecordDecl& json_record(Tag<JsonParserConfig>);

std::expected<JsonParserField, std::string> read_json_parser_field(Json value);
std::expected<JsonParserFlow, std::string> read_json_parser_flow(Json value);
std::expected<JsonParserConfig, std::string> read_json_parser_config(Json value);

// The flow's prefix: its jsonPath up to the first "[*]", without trailing dots.
std::string json_flow_prefix(const std::string& flow_path);

// Where a field's value is looked up: `item_path` inside the item ("" is the
// item itself) and, only for a path written from the document root ("$" or
// "$." followed by more, other than the flow's own prefix), `root_path` in the
// whole document when the item gives nothing.
struct JsonFieldPaths {
  std::string item_path;
  std::optional<std::string> root_path;
  friend bool operator==(const JsonFieldPaths&, const JsonFieldPaths&) = default;
};
JsonFieldPaths json_field_paths(const std::string& flow_prefix, const std::string& field_path);

}  // namespace kx
