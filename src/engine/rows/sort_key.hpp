// SortKey and the reading of order-by texts ("a, b desc, \"Order Date\" asc").
// Pure functions; they never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct SortKey {
  std::string field;  // compared exactly, like row lookups
  bool descending = false;
};

// One item of an order-by list: trimmed, an optional trailing " desc" / " asc"
// (any letter case, after a blank or a tab), then one pair of enclosing quotes
// (", ` or ') removed. None for an empty item or an empty name.
std::optional<SortKey> parse_sort_item(std::string_view item, bool default_descending);

// The keys of a comma-separated order-by text, in order, empty items left out. The
// default direction is descending exactly when `direction`, trimmed, is "desc" in
// any letter case.
std::vector<SortKey> parse_order_by(std::string_view order_by, std::string_view direction);

}  // namespace kx
