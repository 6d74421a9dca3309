#include "nodes/file/csv_typed_line.hpp"

#include <cstdint>

namespace kx {
namespace {

// Cuts the line and types each column's field as it is met, or, where `later`
// answers true for the field, sets its text aside in plan.typed_later. Then gives
// the unread fields Null and the row its layout.
template <class Later>
bool type_line(FieldTypesPlan& plan, const SchemaRef& schema, std::string_view line, const CsvLineBytes& bytes,
               Row& out, Later later) {
  if (!plan_columns(plan, schema)) return false;
  const std::size_t columns = plan.field_of_column.size();
  std::vector<Value>& values = out.values;
  values.reserve(plan.fields.size() + kRowSpareColumns);
  values.resize(plan.fields.size());
  Value* const slots = values.data();
  std::size_t k = 0;
  const bool whole = split_csv_line_each(line, bytes, [&](std::string_view text) {
    if (k >= columns) return false;
    if (const std::int32_t field = plan.field_of_column[k]; field >= 0) {
      const auto f = static_cast<std::uint32_t>(field);
      if (later(f)) {
        plan.typed_later.emplace_back(f, text);
      } else {
        typed_field_from_view(plan, f, text, slots[f]);
      }
    }
    ++k;
    return true;
  });
  if (!whole || k != columns) return false;
  for (const std::uint32_t i : plan.null_fields) slots[i] = Null{};
  // A reused row often has this layout already: keep it and spare two counts.
  if (out.schema.get() != plan.layout.get()) out.schema = plan.layout;
  return true;
}

}  // namespace

bool typed_row_from_line(FieldTypesPlan& plan, const SchemaRef& schema, std::string_view line,
                         const CsvLineBytes& bytes, Row& out) {
  return type_line(plan, schema, line, bytes, out, [](std::uint32_t) { return false; });
}

bool typed_row_from_line_judged(FieldTypesPlan& plan, const SchemaRef& schema, std::string_view line,
                                const CsvLineBytes& bytes, const KeepBackJudge& judge, Row& out, bool& kept_back) {
  plan.typed_later.clear();
  const auto later = [&plan](std::uint32_t field) { return plan.judged[field] == 0; };
  if (!type_line(plan, schema, line, bytes, out, later)) return false;
  kept_back = judge(out);
  if (kept_back) return true;
  Value* const slots = out.values.data();
  for (const auto& [field, text] : plan.typed_later) typed_field_from_view(plan, field, text, slots[field]);
  return true;
}

}  // namespace kx
