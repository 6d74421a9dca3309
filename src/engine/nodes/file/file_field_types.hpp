// The declared columns ("fields") of a file source applied to the rows a reader
// builds: each row is rebuilt with exactly the declared columns, typed. The plan
// (column mapper and row writer) is built once per file; one plan serves one
// reader on one thread.
#pragma once

#include <string>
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
  // Per field: a text value is kept as text (trimmed), so it can be moved over.
  std::vector<bool> keeps_text;
};

FieldTypesPlan field_types_plan(const std::vector<FieldType>& fields);

// The row unchanged when the plan has no fields; else the declared columns in their
// order: absent or Null is Null, a value that does not read as its type is Null.
Row apply_field_types(Row row, FieldTypesPlan& plan);

}  // namespace kx
