/*
 * Turns the completion tracker's wait on every node behind the caller into one yes or no; a stop
 * seen after the wait is still no.
 */
#include "nodes/consume_after_commit.hpp"

#include "engine/exec/completion_tracker.hpp"

namespace kx {

bool downstream_committed(const NodeContext& ctx) {
  if (!ctx.completion_registry) return true;
  const CompletionRegistry& registry = *ctx.completion_registry;
  const auto behind = downstream_nodes(ctx.node.node_id, registry.edge_links());
  const auto failed = await_downstream(registry, behind, ctx.cancel, ctx.node.node_id);
  return failed.empty() && !ctx.cancel.stop_requested();
}

}  // namespace kx
