// Key counting over a JSON serializer tree. Pure function over caller-owned values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/config/ser_plan.hpp"

namespace kx {

// Adds 1 to `counts[key]` for every node of the tree (children included) that has a
// non-empty key.
void count_tree_keys(const std::vector<TreeNode>& nodes, std::map<std::string, std::uint32_t>& counts);

}  // namespace kx
