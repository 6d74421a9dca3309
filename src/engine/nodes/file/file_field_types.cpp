/*
 * Rebuilds file rows so that they hold the declared fields, each converted to its type.
 * field_types_plan works out once what depends on the declarations alone, in lists that share one
 * index per field; apply_field_types then walks them for each row and adds one value per field, so
 * that values line up with the writer's names.
 */
#include "engine/nodes/file/file_field_types.hpp"

#include <algorithm>
#include <iterator>

#include "engine/plan/field_typing.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

FieldTypesPlan field_types_plan(const std::vector<FieldType>& fields) {
  FieldTypesPlan plan;
  plan.fields = fields;
  for (const FieldType& f : fields) {
    plan.mapper.names.push_back(field_type_physical_name(f));
    plan.writer.names.push_back(f.name);
    plan.types.push_back(transform_output_type(f.type, f.transform));
  }
  static constexpr std::string_view kParsed[] = {"integer", "number", "float", "decimal", "boolean", "object"};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Two fields may read the same physical column. Moving the text out for the first would leave
    // the second an emptied string, so shared columns are copied.
    const bool shared = std::ranges::count(plan.mapper.names, plan.mapper.names[i]) > 1;
    const bool parsed = std::ranges::find(kParsed, plan.types[i]) != std::end(kParsed);
    plan.keeps_text.push_back(fields[i].transform.empty() && !parsed && !shared);
  }
  return plan;
}

Row apply_field_types(Row row, FieldTypesPlan& plan) {
  if (plan.fields.empty()) return row;
  std::vector<Value> values;
  values.reserve(plan.fields.size());
  for (std::size_t i = 0; i < plan.fields.size(); ++i) {
    const FieldType& f = plan.fields[i];
    const Value* v = row_get_mapped(plan.mapper, row, i);
    if (v == nullptr || is_null(*v)) {
      values.emplace_back(Null{});
      continue;
    }
    // The mapped lookup above found this field, so its position is set. A blank text becomes Null;
    // "  ab " is replaced by "ab", while "ab" is moved as it is.
    if (plan.keeps_text[i] && std::holds_alternative<std::string>(*v)) {
      // The text itself, trimmed: moved over instead of copied twice.
      std::string& text = std::get<std::string>(row.values[*plan.mapper.positions[i]]);
      const std::string_view trimmed = trim_unicode_white_space(text);
      if (trimmed.empty()) {
        values.emplace_back(Null{});
      } else {
        if (trimmed.size() != text.size()) text = std::string(trimmed);
        values.emplace_back(std::move(text));
      }
      continue;
    }
    const std::string& type = plan.types[i];
    std::string text = value_to_text(*v);
    if (!f.transform.empty()) {
      auto transformed = mapping_text_transform(text, f.transform);
      if (!transformed) {
        values.emplace_back(Null{});
        continue;
      }
      text = std::move(*transformed);
    }
    // Only a non-text value with neither transform nor type skips parsing and keeps its own kind.
    if (std::holds_alternative<std::string>(*v) || !f.transform.empty() || !type.empty()) {
      auto parsed = parse_typed_value(text, type);
      values.push_back(parsed ? std::move(*parsed) : Value{Null{}});
    } else {
      values.push_back(*v);
    }
  }
  Row out = row_new();
  row_set_many(plan.writer, out, std::move(values), false);
  return out;
}

}  // namespace kx
