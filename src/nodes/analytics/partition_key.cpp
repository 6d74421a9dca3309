#include "nodes/analytics/partition_key.hpp"

namespace kx {

namespace {

const Value kMissingPart = std::string();

const Value* part_value(const Value* v) { return v && !is_null(*v) ? v : &kMissingPart; }

}  // namespace

std::uint32_t TextPartitioner::partition_of(const Row& row, bool& added) {
  if (row.schema != positions_.schema) {
    positions_.schema = row.schema;
    positions_.at.clear();
    for (const std::string& field : fields_) positions_.at.push_back(schema_position(*row.schema, field));
  }
  key_.clear();
  for (const auto& at : positions_.at) row_key_add_part(key_, part_value(row_value_at(row, at)));
  return keys_.find_or_add(key_, added);
}

}  // namespace kx
