/*
 * Gives both ends of an edge one shared counter when it is its source's only output and its
 * target's only input.
 */
#include "engine/exec/rows_kept_back.hpp"

namespace kx {

KeptBackPairs kept_back_pairs(const std::vector<EdgePlan>& edges) {
  // Counted over the whole list first, because a later edge can still rule out an earlier one.
  std::map<std::string, std::size_t> out_edges, in_edges;
  for (const EdgePlan& e : edges) {
    ++out_edges[e.source_node];
    ++in_edges[e.target_node];
  }
  KeptBackPairs pairs;
  for (const EdgePlan& e : edges) {
    if (out_edges[e.source_node] != 1 || in_edges[e.target_node] != 1 || e.source_node == e.target_node) continue;
    auto count = std::make_shared<RowsKeptBack>();
    pairs.by_feeder[e.source_node] = count;
    pairs.by_fed[e.target_node] = count;
  }
  return pairs;
}

}  // namespace kx
