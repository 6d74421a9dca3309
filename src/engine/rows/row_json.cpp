/*
 * Both directions share one loop each, with the value conversion passed in as a callable, so the
 * plain and tagged forms differ only in that callable. Reading adds columns through row_set, which
 * is how objects with the same member order reach the same layout. The sorted writer has its own
 * loop because it visits columns through a sorted list of positions.
 */
#include "engine/rows/row_json.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "engine/values/value_json.hpp"

namespace kx {

namespace {

template <class Convert>
Json row_to_json_with(const Row& row, Convert convert) {
  Json out = Json::object();
  const auto& columns = row.schema->columns;
  // Stops at the shorter of the two lists, so neither index can run past its end: three columns
  // with two values give two members.
  const std::size_t n = std::min(columns.size(), row.values.size());
  for (std::size_t i = 0; i < n; ++i) out[columns[i]] = convert(row.values[i]);
  return out;
}

template <class Convert>
Row row_from_json_with(Json object, Convert convert) {
  Row row = row_new();
  if (!object.is_object()) return row;
  row.values.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) row_set(row, it.key(), convert(std::move(it.value())));
  return row;
}

}  // namespace

Row row_from_json_object(Json object) {
  return row_from_json_with(std::move(object), [](Json v) { return json_to_value(std::move(v)); });
}

Row row_from_tagged_json_object(Json object) {
  return row_from_json_with(std::move(object), [](Json v) { return json_to_value_tagged(std::move(v)); });
}

Json row_to_json_sorted(const Row& row) {
  const auto& columns = row.schema->columns;
  const std::size_t n = std::min(columns.size(), row.values.size());
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Sorts positions, not the row, which stays untouched. Being stable, it keeps equal names in
  // column order, so the last one's value is written, as in row_to_json_with.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::string_view(columns[a]) < std::string_view(columns[b]);
  });
  Json out = Json::object();
  for (std::size_t i : order) out[columns[i]] = value_to_json(row.values[i]);
  return out;
}

Json row_to_json_in_order(const Row& row) {
  return row_to_json_with(row, [](const Value& v) { return value_to_json(v); });
}

Json row_to_json_tagged(const Row& row) {
  return row_to_json_with(row, [](const Value& v) { return value_to_json_tagged(v); });
}

}  // namespace kx
