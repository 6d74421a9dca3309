/*
 * Turns a row's field into a JSON document, finds values in it by path and builds output rows from
 * them. json_flow_plan works out a flow's paths, columns and conversions once; json_parser_extract
 * then looks up each field in an element, with the document as second choice, and json_parser_row
 * turns the pointers found into a row. json_parser_row is separate so that a caller who finds the
 * values in another way gets the same conversions and the same treatment of absent fields. Lookups
 * return pointers into the caller's JSON, which must stay alive and unchanged until the row is
 * built.
 */
#include "nodes/document/json_extract.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "engine/json/json_data_reader.hpp"
#include "engine/plan/field_typing.hpp"
#include "engine/values/value_json.hpp"

namespace kx {
namespace {

// An index written as an optional "+" and decimal digits only.
std::optional<std::size_t> path_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t index = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const std::size_t next = index * 10 + static_cast<std::size_t>(c - '0');
    // Dividing back gives the earlier index only if the new one fitted, so an index too large for
    // size_t is refused instead of wrapping round to some other element.
    if (next / 10 != index) return std::nullopt;
    index = next;
  }
  return index;
}

// A member holding JSON null is found and gives a pointer to it; nullptr means there is no such
// member or current is not an object.
const Json* member(const Json* current, std::string_view key) {
  if (!current->is_object()) return nullptr;
  auto it = current->find(key);
  return it == current->end() ? nullptr : &*it;
}

// A step is a name, a name with an index, or an index alone: b[2] takes member b and then its
// third element, [2] indexes current itself. A step holds one index only, so a[0][1] fails on the
// text 0][1, while a[0].[1] works. A step with an opening bracket but no closing one at its end is
// looked up as a plain name.
const Json* path_step(const Json* current, std::string_view segment) {
  const auto open = segment.find('[');
  if (open == std::string_view::npos || segment.back() != ']') return member(current, segment);
  const std::string_view key = segment.substr(0, open);
  if (!key.empty()) {
    current = member(current, key);
    if (!current) return nullptr;
  }
  const auto index = path_index(segment.substr(open + 1, segment.size() - open - 2));
  if (!index || !current->is_array() || *index >= current->size()) return nullptr;
  return &(*current)[*index];
}

}  // namespace

std::expected<Json, RowDocumentError> row_field_json(const Row& row, std::string_view field,
                                                     const DocumentLimits& limits) {
  const Value* v = row_get(row, field);
  // A Null value counts as absent, but a Json value that holds JSON null does not: it is returned
  // as the document.
  if (!v || std::holds_alternative<Null>(*v)) return std::unexpected(RowDocumentError{"source_field_missing", ""});
  if (const auto* json = std::get_if<Json>(v)) return *json;
  if (const auto* text = std::get_if<std::string>(v)) {
    auto parsed = parse_json_data(*text, limits);
    if (!parsed) return std::unexpected(RowDocumentError{"invalid_json", parsed.error().text()});
    return std::move(*parsed);
  }
  return value_to_json(*v);
}

// The result points into root. For $.orders[*] the trimming leaves orders, and the pointer is to
// the whole array; going through its elements is left to the caller. A [*] before the end, as in
// a[*].b, finds nothing because * is not an index.
const Json* json_path_get(const Json& root, std::string_view path) {
  if (path.empty() || path == "$") return &root;
  if (path.starts_with('$')) path.remove_prefix(1);
  if (path.starts_with('.')) path.remove_prefix(1);
  if (path.ends_with("[*]")) {
    path.remove_suffix(3);
    while (path.ends_with('.')) path.remove_suffix(1);
    if (path.empty()) return &root;
  }
  const Json* current = &root;
  while (!path.empty()) {
    const auto dot = path.find('.');
    const std::string_view segment = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    // Empty steps are passed over, so a..b reads as a.b.
    if (segment.empty()) continue;
    current = path_step(current, segment);
    if (!current) return nullptr;
  }
  return current;
}

Value missing_field_default(const std::optional<std::string>& default_value, std::string_view type,
                            std::string_view transform) {
  if (!default_value) return Null{};
  const std::string target = transform_output_type(type, transform);
  if (target.empty() || target == "string" || target == "any") return *default_value;
  // A default that cannot be read as the type becomes Null without being tallied, unlike a found
  // value that fails to convert.
  return parse_typed_value(*default_value, target).value_or(Null{});
}

void tally_failure(FailureTally& failures, const std::string& field, const std::string& type) {
  ConversionFailures& entry = failures[field];
  if (entry.count++ == 0) entry.type = type;
}

// paths, keeps and slots run parallel to flow.fields. Fields named id, name, id give the columns
// id, name and the slots 0, 1, 0.
JsonFlowPlan json_flow_plan(const JsonParserFlow& flow) {
  JsonFlowPlan plan;
  const std::string prefix = json_flow_prefix(flow.jsonPath);
  std::vector<std::string> columns;
  for (const JsonParserField& field : flow.fields) {
    plan.paths.push_back(json_field_paths(prefix, field.jsonPath));
    plan.keeps.push_back(mapping_keeps_values(field.type, field.transform));
    const auto at = std::find(columns.begin(), columns.end(), field.name);
    plan.slots.push_back(static_cast<std::size_t>(at - columns.begin()));
    if (at == columns.end()) columns.push_back(field.name);
  }
  plan.schema = schema_new(std::move(columns));
  // Names with a dot, a bracket or a dollar sign are ruled out because json_path_get reads those
  // as path syntax, and an empty path because it stands for the element itself. What remains can
  // be matched by comparing names, with the same result.
  plan.members_only = std::all_of(plan.paths.begin(), plan.paths.end(), [](const JsonFieldPaths& p) {
    return !p.root_path && !p.item_path.empty() && p.item_path.find_first_of(".[$") == std::string::npos;
  });
  return plan;
}

// Needs one entry in found per field, in the order of flow.fields, and a plan made from this same
// flow; the indexes are not checked here.
Extracted json_parser_row(const JsonParserFlow& flow, const JsonFlowPlan& plan, const std::vector<const Json*>& found,
                          FailureTally& failures) {
  Extracted out{Row{std::vector<Value>(plan.schema->columns.size()), plan.schema}, ExtractMark::Kept};
  for (std::size_t i = 0; i < flow.fields.size(); ++i) {
    const JsonParserField& field = flow.fields[i];
    // When a column name repeats, the later field writes over the earlier one, even with Null if
    // it finds nothing.
    Value& slot = out.row.values[plan.slots[i]];
    // JSON null is treated as not found, here and below, so onMissing decides what becomes of it.
    if (found[i] && !found[i]->is_null() && plan.keeps[i]) {
      slot = json_to_value(*found[i]);
      continue;
    }
    if (found[i] && !found[i]->is_null()) {
      MappedValue mapped = convert_mapped_value(json_to_value(*found[i]), field.type, field.transform);
      if (mapped.failed_type) tally_failure(failures, field.name, *mapped.failed_type);
      slot = std::move(mapped.value);
      continue;
    }
    // A skip gives up the whole row at once, even if an earlier field had marked it as an error;
    // failures tallied so far stay counted. An error only marks the row and goes on, so the
    // rejected row still carries its other fields.
    if (field.onMissing == "skip") return Extracted{row_new(), ExtractMark::Skipped};
    if (field.onMissing == "error") out.mark = ExtractMark::KeptWithError;
    slot = field.onMissing == "default" ? missing_field_default(field.defaultValue, field.type, field.transform)
                                        : Value(Null{});
  }
  return out;
}

Extracted json_parser_extract(const Json& item, const Json& document, const JsonParserFlow& flow,
                              const JsonFlowPlan& plan, FailureTally& failures) {
  std::vector<const Json*> found(flow.fields.size(), nullptr);
  for (std::size_t i = 0; i < flow.fields.size(); ++i) {
    const JsonFieldPaths& paths = plan.paths[i];
    found[i] = paths.item_path.empty() ? &item : json_path_get(item, paths.item_path);
    // JSON null in the item sends the lookup to the document just as an absent value does.
    if ((!found[i] || found[i]->is_null()) && paths.root_path) found[i] = json_path_get(document, *paths.root_path);
  }
  return json_parser_row(flow, plan, found, failures);
}

// Makes the plan anew on each call. For many elements, pass a plan made once, which also lets
// their rows start from one shared schema.
Extracted json_parser_extract(const Json& item, const Json& document, const JsonParserFlow& flow,
                              FailureTally& failures) {
  return json_parser_extract(item, document, flow, json_flow_plan(flow), failures);
}

Row copy_row_fields(const Row& row, std::string_view excluded, const JsonParserFlow& flow) {
  Row out = row_new();
  // A list in parentFields decides alone: excluded is not applied, so naming the source field
  // there copies it, and a name the row lacks is left out.
  if (!flow.parentFields.empty()) {
    for (const std::string& name : flow.parentFields) {
      if (const Value* v = row_get(row, name)) row_set(out, name, *v);
    }
    return out;
  }
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    const std::string& name = row.schema->columns[i];
    if (name != excluded) row_set(out, name, row.values[i]);
  }
  return out;
}

}  // namespace kx
