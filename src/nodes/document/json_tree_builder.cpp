/*
 * Builds JSON values by walking the output tree recursively: build_json_tree_node picks the
 * object, array or leaf builder, and the first two call it again for their children. The context
 * passed down says which row is current for each handle; array nodes replace it per row or group,
 * and leaves read their fields and expressions through it. Without a tree, build_json_flow_mapping
 * writes one array per mapped handle, sharing row selection and field writing with the array
 * nodes. An empty optional travelling up means that the parent writes no key.
 */
#include "nodes/document/json_tree_builder.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/expr/truth.hpp"
#include "engine/rows/node_lookups.hpp"
#include "nodes/row_rendering.hpp"
#include "engine/text/case_mapping.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_json.hpp"

namespace kx {
namespace {

// The whole text must be one integer: "12abc", empty text and values beyond 64 bits give none. The
// plus sign is removed because from_chars does not accept it.
std::optional<std::int64_t> read_int(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// from_chars also reads "inf" and "nan", which JSON numbers cannot express, hence the finite
// check.
std::optional<double> read_finite(std::string_view text) {
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Integers are tried first so that "42" stays an integer; "4.5", or an integer too large for 64
// bits, becomes a double. Null tells the caller that the text is no number.
Json number_of(std::string_view text) {
  text = trim_unicode_white_space(text);
  if (auto n = read_int(text)) return *n;
  if (auto d = read_finite(text)) return *d;
  return nullptr;
}

// A value that cannot be converted comes back unchanged: "abc" under to_int stays "abc". Null
// reads as empty text, so to_int leaves it null while trim and to_string make it "", which the
// null rule no longer sees.
Json flow_transform(const Json& value, const std::string& transform) {
  const std::string text = json_value_text(value);
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (transform == "trim") return std::string(trimmed);
  if (transform == "to_int") {
    auto n = read_int(trimmed);
    return n ? Json(*n) : value;
  }
  if (transform == "to_float") {
    auto d = read_finite(trimmed);
    return d ? Json(*d) : value;
  }
  if (transform == "to_bool") {
    const std::string lower = text_to_lower(text);
    return lower == "1" || lower == "si" || lower == "s\xC3\xAC" || lower == "yes" || lower == "true";
  }
  // Without a 'T', find returns npos and substr keeps the whole text; "08-15T10:30" becomes
  // "08-15".
  if (transform == "to_date") return text.substr(0, text.find('T'));
  if (transform == "to_string") return text;
  if (transform == "uppercase") return text_to_upper(text);
  if (transform == "lowercase") return text_to_lower(text);
  return value;
}

// Applies the null rule; false when the member is left out.
bool apply_null_rule(Json& value, const std::string& rule) {
  if (!value.is_null()) return true;
  switch (null_member_rule(rule)) {
    case NullMember::Omit: return false;
    case NullMember::Empty: value = ""; return true;
    case NullMember::Null: return true;
  }
  return true;
}

// A missing handle or row resolves to the empty row, so callers can look up fields without a
// check.
const Row& row_of_handle(const JsonBuildContext& context, const std::optional<std::string>& handle) {
  if (!handle) return empty_row();
  const Row* row = handle_row(*context.collected, context.current, *handle);
  return row ? *row : empty_row();
}

// Counts at every depth, but only sourceHandle; iterHandle and sources do not add to it.
void count_source_handles(const std::vector<TreeNode>& nodes, std::unordered_map<std::string, std::uint64_t>& counts) {
  for (const TreeNode& node : nodes) {
    if (node.sourceHandle) ++counts[*node.sourceHandle];
    count_source_handles(node.children, counts);
  }
}

Json object_of_children(const TreeNode& node, const JsonBuildContext& context) {
  Json object = Json::object();
  for (const TreeNode& child : node.children)
    if (auto v = build_json_tree_node(child, context)) object[child.key] = std::move(*v);
  return object;
}

// Selects the rows an array runs over. An unknown handle gives no rows, and duplicates are dropped
// only when the handle's mapping asks for it. The key fields are worked out from the fields the
// tree uses for this handle, the mapped source fields and the rows themselves.
RowRefs rows_for_handle(const std::string& handle, const JsonBuildContext& context) {
  auto found = context.collected->find(handle);
  RowRefs rows = found == context.collected->end() ? RowRefs{} : found->second;
  auto mapping = context.plan->mappings.find(handle);
  if (mapping == context.plan->mappings.end() || !mapping->second.dedup) return rows;
  std::vector<std::string> mapped;
  for (const FlowField& f : mapping->second.fields)
    if (!f.sourceField.empty()) mapped.push_back(f.sourceField);
  return dedup_rows(rows, dedup_key_fields(collect_handle_fields(context.plan->tree, handle), mapped, rows));
}

Json build_array(const TreeNode& node, const JsonBuildContext& context) {
  // An explicit iteration handle comes first, then the node's own source, then the handle used
  // most below it: with children on "a", "a" and "b", the array runs over "a".
  std::optional<std::string> handle = node.iterHandle ? node.iterHandle : node.sourceHandle;
  if (!handle) {
    std::unordered_map<std::string, std::uint64_t> counts;
    count_source_handles(node.children, counts);
    if (auto most = max_count_entry(std::move(counts))) handle = most->first;
  }
  Json array = Json::array();
  // With nothing to iterate, the children form a single element built from the outer context;
  // without children the array stays empty.
  if (!handle) {
    if (!node.children.empty()) array.push_back(object_of_children(node, context));
    return array;
  }
  const RowRefs rows = rows_for_handle(*handle, context);
  if (!node.children.empty() && node.groupBy && !node.groupBy->empty()) {
    // Children must be built with the inner context, since that is the one in which this handle
    // points at the current group.
    for_each_handle_group(context, rows, *node.groupBy, *handle, [&](const JsonBuildContext& inner) {
      array.push_back(object_of_children(node, inner));
    });
    return array;
  }
  if (!node.children.empty()) {
    for_each_handle_row(context, rows, *handle,
                        [&](const JsonBuildContext& inner) { array.push_back(object_of_children(node, inner)); });
    return array;
  }
  // An array node without children writes its rows directly, through the mapped fields if there
  // are any, otherwise as whole rows.
  auto mapping = context.plan->mappings.find(*handle);
  const bool mapped = mapping != context.plan->mappings.end() && !mapping->second.fields.empty();
  for (const Row* row : rows)
    array.push_back(mapped ? flow_row_object(*row, mapping->second.fields, context.plan->null_default)
                           : row_to_json_object(*row));
  return array;
}

// Expects a boolean, number or string. A string that doesn't fit the type is kept and tallied
// under the node's key: "maybe" for a boolean stays "maybe" and adds one. Values already of the
// right type pass through without a tally.
Json convert_leaf(Json value, const TreeNode& node, const JsonBuildContext& context) {
  const bool failed_string = value.is_string();
  if (node.type == "boolean") {
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) {
      const std::string t = text_to_lower(trim_unicode_white_space(value.get_ref<const std::string&>()));
      if (t == "1" || t == "t" || t == "y" || t == "si" || t == "s\xC3\xAC" || t == "yes" || t == "true") return true;
      if (t == "0" || t == "f" || t == "n" || t == "no" || t == "false") return false;
    }
  } else if (node.type == "number") {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
      Json n = number_of(value.get_ref<const std::string&>());
      if (!n.is_null()) return n;
    }
  } else if (node.type == "string") {
    return value.is_string() ? value : Json(json_value_text(value));
  } else {
    return value;
  }
  if (failed_string) tally_failure(*context.warnings, node.key, node.type);
  return value;
}

std::optional<Json> build_leaf(const TreeNode& node, const JsonBuildContext& context) {
  std::optional<std::string> row_handle = node.sourceHandle;
  // Expressions need one row to work on: that of the node's own handle, else that of the first
  // listed source.
  if (!row_handle && node.sources && !node.sources->empty()) row_handle = node.sources->front().handle;
  const Row& row = row_of_handle(context, row_handle);
  auto eval = [&](const ExprTree& tree) {
    return eval_tree_expr(*context.exprs, tree, *context.collected, context.current, row, *context.variables);
  };
  // A false condition drops the member before the null rule is asked, so it is left out even where
  // nulls are written.
  if (node.conditionIr && !is_truthy(eval(*node.conditionIr))) return std::nullopt;
  Json value = nullptr;
  // An expression takes precedence over a source field; a field missing from the row leaves the
  // value null.
  if (node.exprIr) {
    value = value_to_json(eval(*node.exprIr));
  } else if (node.sourceHandle && node.sourceField) {
    const Value* v = row_get(row_of_handle(context, node.sourceHandle), *node.sourceField);
    if (v) value = value_to_json(*v);
  }
  if (context.plan->apply_types && (value.is_boolean() || value.is_number() || value.is_string()))
    value = convert_leaf(std::move(value), node, context);
  // Runs last, so it settles nulls from expressions and fields alike; type conversion has skipped
  // them.
  if (!apply_null_rule(value, context.plan->null_default)) return std::nullopt;
  return value;
}

}  // namespace

std::string json_value_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// For each field the order is lookup, transform, null rule. The field's own nullable setting
// overrides the default, and a missing column counts as null.
Json flow_row_object(const Row& row, const std::vector<FlowField>& fields, const std::string& null_default) {
  Json object = Json::object();
  for (const FlowField& field : fields) {
    if (!flow_field_usable(field)) continue;
    const Value* v = row_get(row, field.sourceField);
    Json value = v ? value_to_json(*v) : Json(nullptr);
    if (!field.transform.empty()) value = flow_transform(value, field.transform);
    if (!apply_null_rule(value, field.nullable ? *field.nullable : null_default)) continue;
    object[field.jsonKey] = std::move(value);
  }
  return object;
}

std::optional<Json> build_json_tree_node(const TreeNode& node, const JsonBuildContext& context) {
  if (node.type == "object") return object_of_children(node, context);
  if (node.type == "array") return build_array(node, context);
  return build_leaf(node, context);
}

Json build_json_flow_mapping(const SerPlan& plan, const HandleRowRefs& collected) {
  std::vector<std::string> handles;
  for (const auto& [handle, mapping] : plan.mappings) handles.push_back(handle);
  // Sorting makes the order of the arrays independent of how the mappings are stored.
  std::sort(handles.begin(), handles.end());
  // Only the rows and the plan are set, which is all that rows_for_handle reads. The other
  // pointers stay null, so no leaf may be built with this context.
  JsonBuildContext context;
  context.collected = &collected;
  context.plan = &plan;
  Json document = Json::object();
  for (const std::string& handle : handles) {
    const FlowMapping& mapping = plan.mappings.at(handle);
    Json array = Json::array();
    // A mapped handle that received no rows still gets an empty array.
    for (const Row* row : rows_for_handle(handle, context))
      array.push_back(mapping.fields.empty() ? row_to_json_object(*row)
                                             : flow_row_object(*row, mapping.fields, plan.null_default));
    document[handle == "input" ? "data" : handle] = std::move(array);
  }
  return document;
}

}  // namespace kx
