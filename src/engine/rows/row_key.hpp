// Row keys: exact texts that group or match rows by a list of key values, for
// joins, lookups and grouping. Each part is the value's text (value_to_text,
// lower-cased with the full Unicode mapping when not case-sensitive), so an Int 1
// and a String "1" give the same part; but parts are length-prefixed, so no text
// inside a part can imitate a separator, and a Null or missing value is a tag of
// its own that equals only another Null or missing value. Keys compare as plain
// byte strings and may be hashed as such. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

// Appends one part to `key`: `value` null (missing) or Null gives the null tag.
void row_key_add_part(std::string& key, const Value* value, bool case_sensitive = true);

// The key of `row` over the named fields, in order (a missing field is a null part).
std::string row_key_of(const Row& row, std::span<const std::string> fields, bool case_sensitive = true);

// The value at `position`, or null when there is no position or the row is shorter.
inline const Value* row_value_at(const Row& row, const std::optional<std::size_t>& position) {
  return position && *position < row.values.size() ? &row.values[*position] : nullptr;
}

// Positions of a list of key fields in one row layout, found again when a row of
// another layout comes. The layout is held, so its address cannot pass to another.
struct KeyPositions {
  SchemaRef schema;
  std::vector<std::optional<std::size_t>> at;
};

// Replaces `key` by row_key_of(row, fields, case_sensitive), the fields found by
// position through `positions`.
void row_key_at(std::string& key, const Row& row, std::span<const std::string> fields, KeyPositions& positions,
                bool case_sensitive = true);

// A key with at least one part, every part the null tag. A key without parts is not null.
bool row_key_is_null(std::string_view key);

// The parts of a key, in order: the part's text, or none for the null tag.
std::vector<std::optional<std::string>> row_key_parts(std::string_view key);

// The Int whose one-part key is `key`: none unless the key's one part is the
// text an Int is keyed under (so not "07", "+7" or "-0").
std::optional<std::int64_t> row_key_single_int(std::string_view key);

// A readable form for messages: the parts' texts joined with "|", a null part as "null".
std::string row_key_display(std::string_view key);

}  // namespace kx
