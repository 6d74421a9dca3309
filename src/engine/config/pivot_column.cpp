/*
 * Reads one fixed pivot column from JSON, where the value is required and the alias is optional,
 * and picks its output name.
 */
#include "engine/config/pivot_column.hpp"

#include "engine/json/record_reader.hpp"

namespace kx {

const RecordDecl& json_record(Tag<PivotColumn>) {
  static constexpr FieldDecl fields[] = {
      required<&PivotColumn::value>("value"),
      defaulted<&PivotColumn::alias>("alias"),
  };
  static constexpr RecordDecl decl{"PivotColumn", fields};
  return decl;
}

std::expected<PivotColumn, std::string> read_pivot_column(Json value) { return read_json_value<PivotColumn>(value); }

// The reference points into the column, so the column must outlive it.
const std::string& pivot_column_name(const PivotColumn& column) {
  return column.alias.empty() ? column.value : column.alias;
}

}  // namespace kx
