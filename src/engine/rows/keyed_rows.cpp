/*
 * The rows are moved into the set before indexing, so the positions refer to the vector the set
 * keeps, and lookups return pointers into it.
 */
#include "engine/rows/keyed_rows.hpp"

#include <utility>

#include "engine/values/value_text.hpp"

namespace kx {

KeyedRows index_rows_by_key(std::string name, std::vector<Row> rows, std::optional<std::string> key_field) {
  KeyedRows set{std::move(name), std::move(rows), std::move(key_field), std::nullopt};
  if (!set.key_field) return set;
  std::size_t hint = 0;
  ValueTextBuffer buffer;
  std::string owned;
  set.index = key_row_index(set.rows.size(), [&](std::size_t i) -> std::optional<std::string_view> {
    const Value* v = row_get_cached(set.rows[i], *set.key_field, hint);
    // An empty text, not nullopt, keeps a row without the column in the index.
    if (!v) return std::string_view();
    if (auto view = value_text_view(*v, buffer)) return *view;
    // `owned` lives outside the lambda, so the returned view stays valid until the next call.
    owned = value_to_text(*v);
    return std::string_view(owned);
  });
  return set;
}

std::vector<const Row*> dq_reference_values(const KeyedRows& set, std::string_view key) {
  std::vector<const Row*> out;
  if (!set.index) return out;
  const std::span<const std::size_t> positions = set.index->rows_of(key);
  out.reserve(positions.size());
  for (std::size_t pos : positions) {
    if (pos < set.rows.size()) out.push_back(&set.rows[pos]);
  }
  return out;
}

}  // namespace kx
