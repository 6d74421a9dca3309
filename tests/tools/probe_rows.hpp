// Rows of the settings probe's run requests: input rows read from JSON, and what the
// rows a node emitted on one port carry (their fields in order of first appearance,
// with the value kinds each held).
#pragma once

#include <vector>

#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// A row from a JSON object, one column per member in member order; a member holding
// {"$kx_decimal": "text"} becomes that exact Decimal, any other value goes through
// json_to_value.
Row probe_row_from_json(const Json& object);

// {"rows": n, "fields": [{"name", "kinds": [kind names, in first-seen order]}]}: the
// fields of all the rows, each where it first appears (a field that only later rows
// carry comes after those of the earlier ones), with the kinds of its non-null values
// ("Null" alone when every value was null).
Json port_rows_json(const std::vector<Row>& rows);

}  // namespace kx
