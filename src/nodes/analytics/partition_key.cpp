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
  std::uint32_t* known = nullptr;
  if (positions_.at.size() == 1) {
    if (const Value* v = row_value_at(row, positions_.at[0]); v && value_kind(*v) == ValueKind::Int) {
      bool fresh = false;
      known = &ints_.find_or_add(static_cast<std::uint64_t>(std::get<std::int64_t>(*v)), fresh);
      if (!fresh) {
        added = false;
        return *known;
      }
    }
  }
  key_.clear();
  for (const auto& at : positions_.at) row_key_add_part(key_, part_value(row_value_at(row, at)));
  const std::uint32_t number = keys_.find_or_add(key_, added);
  if (known) *known = number;
  return number;
}

}  // namespace kx
