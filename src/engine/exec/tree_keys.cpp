/*
 * Tallies keys depth first into the caller's map, which is not cleared, so calls add up.
 */
#include "engine/exec/tree_keys.hpp"

namespace kx {

void count_tree_keys(const std::vector<TreeNode>& nodes, std::map<std::string, std::uint32_t>& counts) {
  for (const TreeNode& node : nodes) {
    if (!node.key.empty()) ++counts[node.key];
    count_tree_keys(node.children, counts);
  }
}

}  // namespace kx
