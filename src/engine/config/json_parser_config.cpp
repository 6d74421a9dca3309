/*
 * Reads the JSON parser's flows and fields, and works out where each field's value is looked up
 * relative to its flow. A flow's path first goes through json_flow_prefix, and the resulting
 * prefix is then passed to json_field_paths with each field path. Both work on text alone and
 * never touch a document.
 */
#include "engine/config/json_parser_config.hpp"

#include "engine/json/record_reader.hpp"

namespace kx {

const RecordDecl& json_record(Tag<JsonParserField>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&JsonParserField::name>("name"),
      defaulted<&JsonParserField::jsonPath>("jsonPath"),
      defaulted<&JsonParserField::type>("type"),
      defaulted<&JsonParserField::transform>("transform"),
      defaulted<&JsonParserField::onMissing>("onMissing"),
      defaulted<&JsonParserField::defaultValue>("defaultValue"),
  };
  static constexpr RecordDecl decl{"JsonParserField", fields};
  return decl;
}

const RecordDecl& json_record(Tag<JsonParserFlow>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&JsonParserFlow::id>("id"),
      defaulted<&JsonParserFlow::label>("label"),
      defaulted<&JsonParserFlow::jsonPath>("jsonPath"),
      defaulted<&JsonParserFlow::isArray>("isArray"),
      defaulted<&JsonParserFlow::mergeParent>("mergeParent"),
      defaulted<&JsonParserFlow::parentFields>("parentFields"),
      defaulted<&JsonParserFlow::fields>("fields"),
  };
  static constexpr RecordDecl decl{"JsonParserFlow", fields};
  return decl;
}

const RecordDecl& json_record(Tag<JsonParserConfig>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&JsonParserConfig::sourceField>("sourceField"),
      defaulted<&JsonParserConfig::hasReject>("hasReject"),
      defaulted<&JsonParserConfig::flows>("flows"),
  };
  static constexpr RecordDecl decl{"JsonParserConfig", fields};
  return decl;
}

std::expected<JsonParserField, std::string> read_json_parser_field(Json value) {
  return read_json_value<JsonParserField>(value);
}
std::expected<JsonParserFlow, std::string> read_json_parser_flow(Json value) {
  return read_json_value<JsonParserFlow>(value);
}
std::expected<JsonParserConfig, std::string> read_json_parser_config(Json value) {
  return read_json_value<JsonParserConfig>(value);
}

std::string json_flow_prefix(const std::string& flow_path) {
  // Without "[*]", find gives npos and substr keeps the whole path. Only the first marker counts:
  // "$.orders[*].lines[*]" gives "$.orders", and "$.data.[*]" gives "$.data" once the dot is
  // removed.
  std::string prefix = flow_path.substr(0, flow_path.find("[*]"));
  while (!prefix.empty() && prefix.back() == '.') prefix.pop_back();
  return prefix;
}

// Expects the prefix as json_flow_prefix returns it, without trailing dots, because the separators
// are added here. The cases run from the item itself, through paths below the flow, to paths
// elsewhere in the document, and the first match wins.
JsonFieldPaths json_field_paths(const std::string& flow_prefix, const std::string& field_path) {
  // With prefix "$.orders", the paths "$", "$.orders" and "$.orders[*]" all mean the item. So "$"
  // never selects the whole document here.
  if (field_path == "$" || field_path == flow_prefix || field_path == flow_prefix + "[*]") {
    return {"", std::nullopt};
  }
  // Both "$.orders.id" and "$.orders[*].id" become "id". The dot at the end of each lead matters:
  // without it, "$.ordersTotal" would be taken for a path inside "$.orders".
  for (const std::string& lead : {flow_prefix + ".", flow_prefix + "[*]."}) {
    if (field_path.starts_with(lead)) return {field_path.substr(lead.size()), std::nullopt};
  }
  // Only a path written from the document root may be looked up there: a relative
  // path missing in the item must stay missing, not take a document-level value.
  if (field_path.starts_with("$")) return {field_path, field_path};
  // A relative path such as "customer.name" is looked up in the item just as written.
  return {field_path, std::nullopt};
}

}  // namespace kx
