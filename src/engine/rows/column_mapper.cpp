/*
 * Caches where a list of names sits in a row layout and reads row values through that cache.
 */
#include "engine/rows/column_mapper.hpp"

namespace kx {

const std::vector<std::optional<std::size_t>>& mapper_positions(ColumnMapper& mapper, const SchemaRef& schema) {
  // Only a change of layout triggers the work, so altering `names` after a first read goes
  // unnoticed until another layout arrives.
  if (!mapper.schema || mapper.schema != schema) {
    mapper.positions.clear();
    mapper.positions.reserve(mapper.names.size());
    for (const auto& name : mapper.names) mapper.positions.push_back(schema_position(*schema, name));
    mapper.schema = schema;
  }
  return mapper.positions;
}

const Value* row_get_mapped(ColumnMapper& mapper, const Row& row, std::size_t i) {
  mapper_positions(mapper, row.schema);
  if (i >= mapper.positions.size()) return nullptr;
  const auto& pos = mapper.positions[i];
  // A row may hold fewer values than its layout has fields.
  if (!pos || *pos >= row.values.size()) return nullptr;
  return &row.values[*pos];
}

}  // namespace kx
