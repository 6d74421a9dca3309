// Conversions of a row from and to a JSON object. Pure functions over rows owned
// by the caller.
#pragma once

#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// A row with one column per member, in member order (json_to_value of each value).
// Objects with the same member order give rows sharing one layout. Anything other
// than an object gives an empty row.
Row row_from_json_object(Json object);

// As row_from_json_object, each value read by json_to_value_tagged: rows written by
// row_to_json_tagged come back with their decimals exact.
Row row_from_tagged_json_object(Json object);

// Members sorted by column name in byte order, values by value_to_json.
Json row_to_json_sorted(const Row& row);

// Members in column order, values by value_to_json.
Json row_to_json_in_order(const Row& row);

// Members in column order, values by value_to_json_tagged (exact decimals as markers).
Json row_to_json_tagged(const Row& row);

}  // namespace kx
