// KeyedRows: one materialized set of rows with an optional index from key text to
// row positions. Built once by index_rows_by_key, then immutable: any number of
// tasks may read it at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rows/key_text_table.hpp"
#include "engine/rows/row.hpp"
#include "engine/rows/row_schema.hpp"

namespace kx {

struct KeyedRows {
  std::string name;
  std::vector<Row> rows;  // arrival order
  std::optional<std::string> key_field;
  // Present exactly when key_field is; positions ascending per key text.
  std::optional<KeyRowIndex> index;
};

// Keeps every row in order; with a key field, indexes each row under value_to_text
// of that field (the empty text when the row has no such column).
KeyedRows index_rows_by_key(std::string name, std::vector<Row> rows, std::optional<std::string> key_field);

// The rows whose key text equals `key`, in row order; empty without an index.
std::vector<const Row*> dq_reference_values(const KeyedRows& set, std::string_view key);

}  // namespace kx
