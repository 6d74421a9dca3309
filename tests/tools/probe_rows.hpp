// What the rows a node emitted on one port carry, for the settings probe's run
// requests: their fields in order of first appearance, with the value kinds each held.
#pragma once

#include <vector>

#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// {"rows": n, "fields": [{"name", "kinds": [kind names, in first-seen order]}]}: the
// fields of all the rows, each where it first appears (a field that only later rows
// carry comes after those of the earlier ones), with the kinds of its non-null values
// ("Null" alone when every value was null).
Json port_rows_json(const std::vector<Row>& rows);

}  // namespace kx
