/*
 * A single pass numbers each distinct key and keeps one row for it. A row is appended exactly when
 * its key is new, so a key's number is also the position of its row in the output.
 */
#include "engine/rows/materialize_key_index.hpp"

#include <utility>

#include <fmt/format.h>

#include "engine/rows/key_text_table.hpp"
#include "engine/rows/row_schema.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

std::expected<std::vector<Row>, std::string> materialize_key_index(std::vector<Row> rows,
                                                                    std::string_view key_field,
                                                                    std::string_view policy) {
  const bool overwrite = policy == "overwrite";
  const bool fail = policy == "error";
  // Key number k is the row out[k]: keys are numbered in the order rows are kept.
  KeyTextTable index;
  index.reserve(rows.size());
  std::vector<Row> out;
  out.reserve(rows.size());
  std::size_t hint = 0;
  ValueTextBuffer buffer;
  std::string owned;
  for (Row& row : rows) {
    const Value* v = row_get_cached(row, key_field, hint);
    // Stays empty for a missing or Null field, so all such rows count as repeats of one key.
    std::string_view key;
    if (v && !is_null(*v)) {
      if (auto view = value_text_view(*v, buffer)) key = *view;
      else key = owned = value_to_text(*v);
    }
    bool added = false;
    const std::uint32_t number = index.find_or_add(key, added);
    if (added) {
      // The key may view text inside the row, so the row is moved only after find_or_add has
      // copied the key.
      out.push_back(std::move(row));
    } else if (fail) {
      return std::unexpected(std::string(key));
    } else if (overwrite) {
      // Keys a, b, a leave the third row at position 0, with b still second.
      out[number] = std::move(row);
    }
  }
  return out;
}

std::string materialize_duplicate_key_message(std::string_view label, std::string_view key,
                                              std::string_view key_field) {
  return fmt::format("materialize {}: duplicate key '{}' in field '{}' (on duplicate = error)", label, key,
                     key_field);
}

}  // namespace kx
