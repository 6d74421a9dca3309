// The declared columns ("fields") of a file source applied to the rows a reader
// builds: each row is rebuilt with exactly the declared columns, typed, or built so
// straight from a record's field texts. The plan
// (column mapper and row writer) is built once per file; one plan serves one
// reader on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/config/field_records.hpp"
#include "engine/rows/column_mapper.hpp"
#include "engine/rows/row.hpp"
#include "engine/rows/row_writer.hpp"

namespace kx {

struct FieldTypesPlan {
  std::vector<FieldType> fields;
  ColumnMapper mapper;  // over the physical names
  RowWriter writer;     // over the output names
  std::vector<std::string> types;  // per field, the type after its transform
  // Per field, how its text is read: kept as text (trimmed, so it can be moved
  // over), a number whose common texts are read quickly (no transform), or by the
  // full rules.
  enum class FieldRead : std::uint8_t { Text, Integer, Decimal, Parsed };
  std::vector<FieldRead> reads;
  // Per field: nothing reads it, so the record builders below give it Null
  // without looking at its text.
  std::vector<char> unread;
  // Per field: the judge of rows kept back reads it (mark_judged_fields), so a
  // line's judged fields are typed first and the rest only for a row not kept back.
  std::vector<char> judged;
  // A line's fields typed after the judge: (field, text), reused from line to line.
  std::vector<std::pair<std::uint32_t, std::string_view>> typed_later;
  // The declared layout, when the output names are distinct (rows can then be
  // built in it directly); shared by the plan's copies.
  SchemaRef layout{};
  // For records of the layout `columns_of`: per column, the field built from it
  // (-1: none), and the fields no column builds; see plan_columns.
  SchemaRef columns_of{};
  std::vector<std::int32_t> field_of_column;
  std::vector<std::uint32_t> null_fields;
  bool columns_usable = false;
};

// `read`: the output names something reads (unset: all); the others are unread.
FieldTypesPlan field_types_plan(const std::vector<FieldType>& fields,
                                const std::optional<std::set<std::string>>& read = std::nullopt);

// Marks the fields of `plan` whose output names are among `reads`.
void mark_judged_fields(FieldTypesPlan& plan, const std::vector<std::string>& reads);

// Room left in a built row for a column added downstream (a computed field), so
// adding it does not move the row's values.
inline constexpr std::size_t kRowSpareColumns = 1;

// Sets `slot` to the text, in the room of a text it holds already.
void set_text_value(Value& slot, std::string_view text);

// The row unchanged when the plan has no fields; else the declared columns in their
// order: absent or Null is Null, a value that does not read as its type is Null.
Row apply_field_types(Row row, FieldTypesPlan& plan);

// The declared row of a record whose field texts `fields` are the columns of
// `schema` (one text per column), as apply_field_types gives for the row of those
// texts; texts may be moved from. The values `out` holds are overwritten in place,
// so a reused row keeps the room of its texts. False (nothing built) when the plan
// has no fields or no layout.
bool typed_row_from_texts(FieldTypesPlan& plan, const SchemaRef& schema, std::vector<std::string>& fields,
                          Row& out);

// Field i of the declared row from its text as a record view gives it (trimmed
// here), into `slot`, as typed_row_from_views sets it.
void typed_field_from_view(const FieldTypesPlan& plan, std::size_t i, std::string_view text, Value& slot);

// Readies plan.field_of_column and plan.null_fields for records whose texts are the
// columns of `schema`; false when a row cannot be built column by column so (no
// layout, or one column feeding two fields).
bool plan_columns(FieldTypesPlan& plan, const SchemaRef& schema);

// As typed_row_from_texts, with the texts as views (copied where kept).
bool typed_row_from_views(FieldTypesPlan& plan, const SchemaRef& schema, std::span<const std::string_view> fields,
                          Row& out);

}  // namespace kx
