#include "engine/rows/column_mapper.hpp"

namespace kx {

const Value* row_get_mapped(ColumnMapper& mapper, const Row& row, std::size_t i) {
  if (!mapper.schema || mapper.schema != row.schema) {
    mapper.positions.clear();
    mapper.positions.reserve(mapper.names.size());
    for (const auto& name : mapper.names) mapper.positions.push_back(schema_position(*row.schema, name));
    mapper.schema = row.schema;
  }
  if (i >= mapper.positions.size()) return nullptr;
  const auto& pos = mapper.positions[i];
  if (!pos || *pos >= row.values.size()) return nullptr;
  return &row.values[*pos];
}

}  // namespace kx
