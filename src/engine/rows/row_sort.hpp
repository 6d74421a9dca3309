// Ordering of rows by a list of sort keys. The first key decides, the next ones
// break ties; a descending key reverses its comparison, so missing fields and
// Nulls come last when ascending and first when descending. Rows equal on every
// key keep their input order. The sort tolerates an inconsistent comparison
// (mixed numeric and non-numeric texts, NaN): it always ends and keeps every row.
// Pure functions over rows owned by the caller.
#pragma once

#include <span>
#include <vector>

#include "engine/rows/row.hpp"
#include "engine/rows/sort_key.hpp"

namespace kx {

// True when row a stands before row b.
bool row_sort_less(std::span<const SortKey> keys, const Row& a, const Row& b);

// Stable in-place sort by `keys`; no keys leaves the rows as they are.
void sort_rows(std::vector<Row>& rows, std::span<const SortKey> keys);

}  // namespace kx
