// Naming of a joined row's right-side columns: a column whose name the left rows
// already use takes a prefix. Pure functions over rows the caller keeps.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

using NameSet = std::set<std::string, std::less<>>;

// The column names of `schema`, each in `colliding` written as `prefix` + name.
std::vector<std::string> join_field_names(const RowSchema& schema, const NameSet& colliding, std::string_view prefix);

// (name, copy of the value) per column of `row`, in column order, named as above.
std::vector<std::pair<std::string, Value>> join_field_pairs(const Row& row, const NameSet& colliding,
                                                            std::string_view prefix);

}  // namespace kx
