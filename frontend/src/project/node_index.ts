// Nodes by id for a nodes list of the store, made once per list: lets each card read its own node
// from the store without a search through the whole project.
import type { CanvasNode } from './model';

const indexes = new WeakMap<readonly CanvasNode[], Map<string, CanvasNode>>();

/** The node with `id` in `nodes` (a list the store holds, never changed in place). */
export function node_in(nodes: readonly CanvasNode[], id: string): CanvasNode | undefined {
  let index = indexes.get(nodes);
  if (!index) {
    index = new Map(nodes.map((n) => [n.id, n]));
    indexes.set(nodes, index);
  }
  return index.get(id);
}
