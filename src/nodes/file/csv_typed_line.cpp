#include "nodes/file/csv_typed_line.hpp"

#include <cstdint>

namespace kx {

bool typed_row_from_line(FieldTypesPlan& plan, const SchemaRef& schema, std::string_view line,
                         const CsvLineBytes& bytes, Row& out) {
  if (!plan_columns(plan, schema)) return false;
  const std::size_t columns = plan.field_of_column.size();
  std::vector<Value>& values = out.values;
  values.reserve(plan.fields.size() + kRowSpareColumns);
  values.resize(plan.fields.size());
  Value* const slots = values.data();
  std::size_t k = 0;
  const bool whole = split_csv_line_each(line, bytes, [&](std::string_view text) {
    if (k >= columns) return false;
    if (const std::int32_t field = plan.field_of_column[k]; field >= 0)
      typed_field_from_view(plan, static_cast<std::size_t>(field), text, slots[field]);
    ++k;
    return true;
  });
  if (!whole || k != columns) return false;
  for (const std::uint32_t i : plan.null_fields) slots[i] = Null{};
  // A reused row often has this layout already: keep it and spare two counts.
  if (out.schema.get() != plan.layout.get()) out.schema = plan.layout;
  return true;
}

}  // namespace kx
