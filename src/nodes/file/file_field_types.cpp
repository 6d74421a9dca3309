#include "nodes/file/file_field_types.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "nodes/file/plain_number.hpp"
#include "engine/plan/field_typing.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// Declared field i, not kept as text, read from its text by the full rules.
Value parsed_text_value(const FieldTypesPlan& plan, std::size_t i, std::string_view text) {
  const FieldType& f = plan.fields[i];
  std::optional<std::string> transformed;
  std::string_view view = text;
  if (!f.transform.empty()) {
    transformed = mapping_text_transform(text, f.transform);
    if (!transformed) return Null{};
    view = *transformed;
  }
  auto parsed = parse_typed_value(view, plan.types[i]);
  return parsed ? std::move(*parsed) : Value{Null{}};
}

using FieldRead = FieldTypesPlan::FieldRead;

template <typename T>
void set_number(Value& slot, const T& v) {
  if (auto* held = std::get_if<T>(&slot)) {
    *held = v;
  } else {
    slot.emplace<T>(v);
  }
}

// Sets `slot` to declared field i, not kept as text, read from its text; a common
// number is read straight from the text.
void set_parsed_value(const FieldTypesPlan& plan, std::size_t i, std::string_view text, Value& slot) {
  const FieldRead read = plan.reads[i];
  if (read == FieldRead::Integer) {
    std::int64_t v = 0;
    if (plain_int(trim_unicode_white_space(text), v)) return set_number(slot, v);
  } else if (read == FieldRead::Decimal) {
    Decimal d;
    if (plain_decimal(trim_unicode_white_space(text), d)) return set_number(slot, d);
  }
  slot = parsed_text_value(plan, i, text);
}

// Declared field i read from a text value; a kept text is moved out of `text`.
Value typed_text_value(const FieldTypesPlan& plan, std::size_t i, std::string& text) {
  if (plan.reads[i] != FieldRead::Text) return parsed_text_value(plan, i, text);
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return Null{};
  if (trimmed.size() != text.size()) return std::string(trimmed);
  return std::move(text);
}

// Sets `slot` to declared field i read from a text view; a kept text is copied into
// the room of a text the slot holds already.
void set_view_value(const FieldTypesPlan& plan, std::size_t i, std::string_view text, Value& slot) {
  if (plan.reads[i] != FieldRead::Text) {
    set_parsed_value(plan, i, text, slot);
    return;
  }
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) {
    slot = Null{};
  } else {
    set_text_value(slot, trimmed);
  }
}

// The declared row with field i set by `set(i, position, slot)` from the record's
// texts, `count` of them. The values `out` holds are overwritten in place, so a
// reused row keeps the room of its texts.
template <typename SetField>
bool typed_row_from(FieldTypesPlan& plan, const SchemaRef& schema, std::size_t count, Row& out, SetField&& set) {
  if (!plan.layout) return false;
  const auto& positions = mapper_positions(plan.mapper, schema);
  const std::size_t n = plan.fields.size();
  std::vector<Value>& values = out.values;
  values.reserve(n + kRowSpareColumns);
  values.resize(n);
  Value* const slots = values.data();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& pos = positions[i];
    if (!pos || *pos >= count || plan.unread[i] != 0) {
      slots[i] = Null{};
    } else {
      set(i, *pos, slots[i]);
    }
  }
  // A reused row often has this layout already (under another count): keep it and
  // spare two counts on lines other threads write.
  if (out.schema.get() != plan.layout.get()) out.schema = plan.layout;
  return true;
}

}  // namespace

void set_text_value(Value& slot, std::string_view text) {
  if (auto* kept = std::get_if<std::string>(&slot)) {
    // The room handed to the copy may be larger than asked for when the text grows.
    kept->resize_and_overwrite(text.size(), [text](char* p, std::size_t) {
      std::memcpy(p, text.data(), text.size());
      return text.size();
    });
  } else {
    slot.emplace<std::string>(text);
  }
}

FieldTypesPlan field_types_plan(const std::vector<FieldType>& fields, const std::optional<std::set<std::string>>& read) {
  FieldTypesPlan plan;
  plan.fields = fields;
  for (const FieldType& f : fields) {
    plan.mapper.names.push_back(field_type_physical_name(f));
    plan.writer.names.push_back(f.name);
    plan.types.push_back(transform_output_type(f.type, f.transform));
  }
  static constexpr std::string_view kParsed[] = {"integer", "number", "float", "decimal", "boolean", "object"};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const bool shared = std::ranges::count(plan.mapper.names, plan.mapper.names[i]) > 1;
    const bool parsed = std::ranges::find(kParsed, plan.types[i]) != std::end(kParsed);
    const bool plain = fields[i].transform.empty();
    FieldRead how = FieldRead::Parsed;
    if (plain && !parsed && !shared) how = FieldRead::Text;
    if (plain && (plan.types[i] == "integer" || plan.types[i] == "number")) how = FieldRead::Integer;
    if (plain && plan.types[i] == "decimal") how = FieldRead::Decimal;
    plan.reads.push_back(how);
  }
  for (const FieldType& f : fields) plan.unread.push_back(read && !read->contains(f.name) ? 1 : 0);
  if (!fields.empty()) {
    // Laid out as apply_field_types lays rows out, so both give one shared layout.
    RowWriter writer{.names = plan.writer.names};
    Row probe = row_new();
    row_set_many(writer, probe, std::vector<Value>(fields.size()), false);
    if (probe.values.size() == fields.size()) plan.layout = probe.schema;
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
    if (std::holds_alternative<std::string>(*v)) {
      values.push_back(typed_text_value(plan, i, std::get<std::string>(row.values[*plan.mapper.positions[i]])));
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
    if (!f.transform.empty() || !type.empty()) {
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

void mark_judged_fields(FieldTypesPlan& plan, const std::vector<std::string>& reads) {
  plan.judged.assign(plan.fields.size(), 0);
  for (std::size_t i = 0; i < plan.fields.size(); ++i)
    plan.judged[i] = std::ranges::find(reads, plan.writer.names[i]) != reads.end() ? 1 : 0;
}

void typed_field_from_view(const FieldTypesPlan& plan, std::size_t i, std::string_view text, Value& slot) {
  set_view_value(plan, i, text, slot);
}

bool plan_columns(FieldTypesPlan& plan, const SchemaRef& schema) {
  if (!plan.layout) return false;
  if (plan.columns_of == schema) return plan.columns_usable;
  plan.columns_of = schema;
  plan.columns_usable = true;
  plan.field_of_column.assign(schema->columns.size(), -1);
  plan.null_fields.clear();
  const auto& positions = mapper_positions(plan.mapper, schema);
  for (std::size_t i = 0; i < plan.fields.size(); ++i) {
    const auto& pos = positions[i];
    if (!pos || plan.unread[i] != 0) {
      plan.null_fields.push_back(static_cast<std::uint32_t>(i));
    } else if (plan.field_of_column[*pos] >= 0) {
      plan.columns_usable = false;
    } else {
      plan.field_of_column[*pos] = static_cast<std::int32_t>(i);
    }
  }
  return plan.columns_usable;
}

bool typed_row_from_texts(FieldTypesPlan& plan, const SchemaRef& schema, std::vector<std::string>& fields,
                          Row& out) {
  return typed_row_from(plan, schema, fields.size(), out, [&](std::size_t i, std::size_t pos, Value& slot) {
    if (plan.reads[i] == FieldRead::Text) {
      slot = typed_text_value(plan, i, fields[pos]);
    } else {
      set_parsed_value(plan, i, fields[pos], slot);
    }
  });
}

bool typed_row_from_views(FieldTypesPlan& plan, const SchemaRef& schema, std::span<const std::string_view> fields,
                          Row& out) {
  return typed_row_from(plan, schema, fields.size(), out,
                        [&](std::size_t i, std::size_t pos, Value& slot) { set_view_value(plan, i, fields[pos], slot); });
}

}  // namespace kx
