#include "nodes/analytics/partition_key.hpp"

#include <unordered_map>

#include "engine/rows/row_key.hpp"

namespace kx {

void text_partition_key(std::string& key, const Row& row, std::span<const std::string> fields) {
  static const Value kEmptyText = std::string();
  key.clear();
  for (const std::string& field : fields) {
    const Value* v = row_get(row, field);
    row_key_add_part(key, v && !is_null(*v) ? v : &kEmptyText);
  }
}

std::vector<std::vector<std::size_t>> text_partitions(std::span<const Row> rows, std::span<const std::string> fields) {
  std::vector<std::vector<std::size_t>> partitions;
  std::unordered_map<std::string, std::size_t> by_key;
  std::string key;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    text_partition_key(key, rows[i], fields);
    auto [it, inserted] = by_key.try_emplace(key, partitions.size());
    if (inserted) partitions.emplace_back();
    partitions[it->second].push_back(i);
  }
  return partitions;
}

}  // namespace kx
