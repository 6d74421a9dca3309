/*
 * Both functions make text with value_to_text, but only the single-field lookup treats Null as
 * absent; the map holds an entry for Null fields too.
 */
#include "engine/rows/row_views.hpp"

#include <algorithm>

#include "engine/values/value_text.hpp"

namespace kx {

std::unordered_map<std::string, std::string> row_text_map(const Row& row) {
  const auto& columns = row.schema->columns;
  // The shorter list bounds the loop, so neither is read past its end.
  const std::size_t n = std::min(columns.size(), row.values.size());
  std::unordered_map<std::string, std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.insert_or_assign(columns[i], value_to_text(row.values[i]));
  return out;
}

std::optional<std::string> row_text_or_var(const Row& row, std::string_view name,
                                           const std::map<std::string, std::string, std::less<>>& vars) {
  // An empty String is not Null, so it wins over the variable.
  if (const Value* v = row_get(row, name); v && !is_null(*v)) return value_to_text(*v);
  if (auto it = vars.find(name); it != vars.end()) return it->second;
  return std::nullopt;
}

}  // namespace kx
