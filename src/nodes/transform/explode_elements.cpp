/*
 * Turns settings into an ExplodeConfig and one field value into element rows, and joins those rows
 * with their parent. Text is parsed as JSON first, so a string holding an array and a held JSON
 * array take the same path. Whatever does not fit the requested structure goes through
 * not_a_collection, which applies the primitive policy in one place.
 */
#include "nodes/transform/explode_elements.hpp"

#include <utility>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/expr/conversions.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// Values other than "skip" and "error" wrap: 5 becomes the single row {value: 5}. "skip" returns
// an empty list rather than an error, leaving the caller to treat it like an empty collection.
std::expected<std::vector<Row>, std::string> not_a_collection(const Value& value, std::string_view on_primitive) {
  if (on_primitive == "skip") return std::vector<Row>{};
  if (on_primitive == "error")
    return std::unexpected(fmt::format("explode: the field is not a collection (value: {})", value_to_text(value)));
  Row row = row_new();
  row_set(row, "value", value);
  std::vector<Row> rows;
  rows.push_back(std::move(row));
  return rows;
}

}  // namespace

// Only the mapping is validated here. An unknown source or structure type is reported later, and
// unknown policy strings fall through to the last branch where they are used.
std::expected<ExplodeConfig, std::string> explode_config(const NodeSpec& spec) {
  ExplodeConfig c;
  c.explode_source = get_prop_str(spec, "explodeSource", "materialize");
  c.materialize_name = get_prop_str(spec, "materializeName", "");
  c.flow_field = get_prop_str(spec, "flowField", "");
  c.structure_type = get_prop_str(spec, "structureType", "array");
  c.include_parent = get_prop_bool(spec, "includeParent", false);
  c.on_empty = get_prop_str(spec, "onEmpty", "skip");
  c.on_primitive = get_prop_str(spec, "onPrimitive", "wrap");
  c.limit = get_prop_u64(spec, "limit", 0);
  auto mapping = parse_field_mapping(get_prop_str(spec, "explodeMapping", ""));
  if (!mapping) return std::unexpected(mapping.error());
  c.mapping = std::move(*mapping);
  return c;
}

std::expected<std::vector<Row>, std::string> explode_elements(const Value& value, std::string_view structure_type,
                                                              std::string_view on_primitive) {
  // Declared at function level because `json` may point to it until the rows are built.
  Json parsed;
  const Json* json = nullptr;
  if (const auto* text = std::get_if<std::string>(&value)) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // and is handled as a primitive.
    parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return not_a_collection(value, on_primitive);
    json = &parsed;
  } else if (const auto* held = std::get_if<Json>(&value)) {
    json = held;
  } else {
    return not_a_collection(value, on_primitive);
  }
  std::vector<Row> rows;
  if (structure_type == "array") {
    // The original value is passed on, not the parsed one: the text "7" parses but is no array, so
    // it wraps as the string "7".
    if (!json->is_array()) return not_a_collection(value, on_primitive);
    rows.reserve(json->size());
    for (const Json& element : *json) rows.push_back(json_to_row(element));
  } else if (structure_type == "object_values") {
    if (!json->is_object()) return not_a_collection(value, on_primitive);
    for (const auto& [key, member] : json->items()) rows.push_back(json_to_row(member));
  } else if (structure_type == "object_entries") {
    if (!json->is_object()) return not_a_collection(value, on_primitive);
    // One row per member: {"a": 1, "b": 2} gives {key: "a", value: 1} and {key: "b", value: 2}.
    for (const auto& [key, member] : json->items()) {
      Row row = row_new();
      row_set(row, "key", Value(std::string(key)));
      row_set(row, "value", json_to_value(member));
      rows.push_back(std::move(row));
    }
  } else {
    // Reached only for values that hold or parse as JSON; others have already followed the
    // primitive policy.
    return std::unexpected(fmt::format("explode: unknown structure type '{}'", structure_type));
  }
  return rows;
}

Row explode_merge_parent(const Row& parent, const ExplodeConfig& config, Row element) {
  if (!config.include_parent) return element;
  Row out = row_new();
  for (std::size_t i = 0; i < parent.values.size(); ++i) {
    const std::string& name = parent.schema->columns[i];
    // The exploded field is left out so that output rows do not repeat the whole collection.
    // Element fields are set afterwards and win on equal names: parent {id: 7, value: 1} with
    // element {value: "a"} gives {id: 7, value: "a"}.
    if (name != config.flow_field) row_set(out, name, parent.values[i]);
  }
  for (std::size_t i = 0; i < element.values.size(); ++i)
    row_set(out, element.schema->columns[i], std::move(element.values[i]));
  return out;
}

// Without conversion warnings the loop has no lines, and nothing is written or published.
void explode_log_warnings(const NodeContext& ctx, const FieldMapping& mapping) {
  for (std::string& line : mapping_conversion_warnings(mapping)) {
    diag_line(fmt::format("[explode] {}: {}\n", ctx.node.node_id, line));
    emit_node_log(ctx.node, ctx.node.label, "warn", 0, node_named_text(ctx.node, line), "panel");
  }
}

}  // namespace kx
