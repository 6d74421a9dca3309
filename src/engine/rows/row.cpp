#include "engine/rows/row.hpp"

#include <utility>

namespace kx {
namespace {

// Field names are short: compared in place, without a call to memcmp for each row.
bool same_short_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

Row row_new() { return Row{}; }

const Value* row_get(const Row& row, std::string_view name) {
  auto pos = schema_position(*row.schema, name);
  if (!pos || *pos >= row.values.size()) return nullptr;
  return &row.values[*pos];
}

const Value* row_get_cached(const Row& row, std::string_view name, std::size_t& hint) {
  const auto& columns = row.schema->columns;
  if (hint < columns.size() && hint < row.values.size() && same_short_text(columns[hint], name)) {
    return &row.values[hint];
  }
  auto pos = schema_position(*row.schema, name);
  if (!pos || *pos >= row.values.size()) return nullptr;
  hint = *pos;
  return &row.values[*pos];
}

std::optional<Value> row_set(Row& row, std::string_view name, Value value) {
  if (auto pos = schema_position(*row.schema, name)) {
    // A position past the values can only come from a broken invariant; never write there.
    if (*pos >= row.values.size()) return std::nullopt;
    return std::exchange(row.values[*pos], std::move(value));
  }
  row.schema = schema_with_column(row.schema, name);
  row.values.push_back(std::move(value));
  return std::nullopt;
}

void row_insert(Row& row, std::string name, Value value) { row_set(row, name, std::move(value)); }

void row_set_if_absent(Row& row, std::string name, Value value) {
  if (schema_position(*row.schema, name)) return;
  row_set(row, name, std::move(value));
}

}  // namespace kx
