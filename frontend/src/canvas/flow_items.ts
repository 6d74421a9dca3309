// The graph view's copies of a lane's nodes and edges. A copy is made again only when what it is
// made of changed (the store's node or edge, the selection, the measured size, the running flag),
// so the graph redraws only the cards and edges that changed: a change in another lane leaves the
// other cards alone, and a run's status changes are not the graph's at all (each card follows its
// own status in the store).
import type { Edge, Node, NodeChangeset } from '@xyflow/react';
import type { CanvasEdge, CanvasNode } from '../model/model';

interface Made<S, T> { source: S; flags: readonly unknown[]; item: T }

/** Copies made so far, by id; kept by the lane's view between renders. */
export type FlowCache<S, T> = Map<string, Made<S, T>>;

function reuse<S extends { id: string }, T>(cache: FlowCache<S, T>, source: S, flags: readonly unknown[], make: () => T,
  same: (a: S, b: S) => boolean = (a, b) => a === b): T {
  const made = cache.get(source.id);
  if (made && made.flags.length === flags.length && made.flags.every((f, i) => f === flags[i]) && same(made.source, source)) {
    made.source = source;
    return made.item;
  }
  const item = make();
  cache.set(source.id, { source, flags, item });
  return item;
}

const RUN_STATE = new Set(['status', 'statusMessage']);
const DATA = new Set(['data']);

/** Every field but those in `skip` the same value in both (a field missing counts as undefined). */
function same_keys<T extends object>(a: T, b: T, skip: ReadonlySet<string>): boolean {
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const equal = (k: string) => skip.has(k) || x[k] === y[k];
  return Object.keys(x).every(equal) && Object.keys(y).every(equal);
}

/** The same node but for its run status and message, which the cards take from the store. */
function same_but_run_state(a: CanvasNode, b: CanvasNode): boolean {
  if (a === b) return true;
  return same_keys(a, b, DATA) && (a.data === b.data || same_keys(a.data, b.data, RUN_STATE));
}

/** `next` where it differs from `prev`, else `prev` itself (no change for the graph to take). */
function same_or<T>(prev: T[], next: T[]): T[] {
  return prev.length === next.length && prev.every((x, i) => x === next[i]) ? prev : next;
}

/** The lane's graph nodes: each the store's node with its selection and measured size. */
export function flow_nodes(prev: Node[], lane: readonly CanvasNode[], selectedIds: ReadonlySet<string>, measured: Map<string, unknown>, cache: FlowCache<CanvasNode, Node>): Node[] {
  const ids = new Set<string>();
  const next = lane.map((n) => {
    ids.add(n.id);
    const selected = selectedIds.has(n.id);
    const size = measured.get(n.id) as Node['measured'];
    return reuse(cache, n, [selected, size], () => ({ ...(n as unknown as Node), selected, measured: size }), same_but_run_state);
  });
  for (const id of cache.keys()) if (!ids.has(id)) cache.delete(id);
  return same_or(prev, next);
}

/** The lane's graph edges: each the store's edge, animated while its source runs, with its selection. */
export function flow_edges(prev: Edge[], edges: readonly CanvasEdge[], running: (nodeId: string) => boolean, selected: ReadonlySet<string>, cache: FlowCache<CanvasEdge, Edge>): Edge[] {
  const ids = new Set<string>();
  const next = edges.map((e) => {
    ids.add(e.id);
    const animated = running(e.source);
    const picked = selected.has(e.id);
    return reuse(cache, e, [animated, picked], () => ({ ...(e as unknown as Edge), animated, selected: picked }));
  });
  for (const id of cache.keys()) if (!ids.has(id)) cache.delete(id);
  return same_or(prev, next);
}

/** Takes the graph's plain measurements out of a change set into `measured` (the graph keeps them
 * in its own nodes; the lane's copies take them when next made again). Answers whether other
 * changes remain, and whether some card was measured for the first time (the graph counts its
 * cards as drawn only once the lane's list carries their sizes, so the list must be made again).
 * The list thus changes for selections, moves and removals, not each time the graph measures its
 * cards, which it does for every lane at once when a run's figures resize them. */
export function take_sizes(changes: NodeChangeset<Node>, measured: Map<string, unknown>): { others: boolean; first: boolean } {
  let first = false;
  for (const c of changes.getByType('dimensions')) {
    if (c.dimensions === undefined || c.setAttributes !== undefined || c.resizing !== undefined) continue;
    if (!measured.has(c.id)) first = true;
    measured.set(c.id, { ...c.dimensions });
    changes.remove(c);
  }
  return { others: !changes.isEmpty(), first };
}
