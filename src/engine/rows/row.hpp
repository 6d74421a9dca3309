// Row: one record travelling between node tasks: its values in column order and a
// shared reference to its column layout (RowSchema). A row has one owner at a time
// and is moved between tasks, never shared, so it needs no locking. Moving a row is
// cheap (no value is touched); copying it copies every value and shares the layout.
// A moved-from row may only be assigned to or destroyed.
//
// Absent names are never an error: lookups give none (a null pointer).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rows/row_schema.hpp"
#include "engine/values/value.hpp"

namespace kx {

struct Row {
  // One value per column of `schema`, in column order.
  std::vector<Value> values;
  SchemaRef schema = empty_schema();
};

// An empty row on the empty layout.
Row row_new();

// The value of the column `name`, or null when the row has no such column.
const Value* row_get(const Row& row, std::string_view name);

// As row_get, trying the position `hint` first. A found position is stored into
// `hint`; a missing name leaves it unchanged. Keep one hint per reference site.
const Value* row_get_cached(const Row& row, std::string_view name, std::size_t& hint);

// Sets `name` to `value`: in place when the column exists (the layout is kept and
// the old value returned), otherwise appended as the last column under the
// extended layout (none returned).
std::optional<Value> row_set(Row& row, std::string_view name, Value value);

// row_set with an owned name; a replaced value is discarded.
void row_insert(Row& row, std::string name, Value value);

// row_set only when the row has no column `name`; otherwise the row is unchanged.
void row_set_if_absent(Row& row, std::string name, Value value);

}  // namespace kx
