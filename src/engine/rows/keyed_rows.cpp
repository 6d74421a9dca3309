#include "engine/rows/keyed_rows.hpp"

#include <utility>

#include "engine/values/value_text.hpp"

namespace kx {

KeyedRows index_rows_by_key(std::string name, std::vector<Row> rows, std::optional<std::string> key_field) {
  KeyedRows set{std::move(name), std::move(rows), std::move(key_field), std::nullopt};
  if (!set.key_field) return set;
  auto& index = set.index.emplace();
  for (std::size_t i = 0; i < set.rows.size(); ++i) {
    const Value* v = row_get(set.rows[i], *set.key_field);
    index[v ? value_to_text(*v) : std::string()].push_back(i);
  }
  return set;
}

std::vector<const Row*> dq_reference_values(const KeyedRows& set, std::string_view key) {
  std::vector<const Row*> out;
  if (!set.index) return out;
  auto it = set.index->find(key);
  if (it == set.index->end()) return out;
  out.reserve(it->second.size());
  for (std::size_t pos : it->second) {
    if (pos < set.rows.size()) out.push_back(&set.rows[pos]);
  }
  return out;
}

}  // namespace kx
