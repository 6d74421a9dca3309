// Nodes by id and by lane, and edges by lane, for the lists the store holds, each made once per
// list: lets each card and each lane read its own part of the store without a search through the
// whole project at every change.
import type { CanvasEdge, CanvasNode } from './model';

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

const EMPTY: readonly never[] = [];
const by_lane = new WeakMap<readonly CanvasNode[], Map<string, CanvasNode[]>>();

/** The nodes of lane `laneId` in `nodes`, in their order there; the grouping is made once per list. */
export function nodes_of_lane(nodes: readonly CanvasNode[], laneId: string): readonly CanvasNode[] {
  let lanes = by_lane.get(nodes);
  if (!lanes) {
    lanes = new Map();
    for (const n of nodes) {
      const list = lanes.get(n.data.laneId);
      if (list) list.push(n);
      else lanes.set(n.data.laneId, [n]);
    }
    by_lane.set(nodes, lanes);
  }
  return lanes.get(laneId) ?? EMPTY;
}

interface EdgeGrouping { nodes: readonly CanvasNode[]; lanes: Map<string, CanvasEdge[]> }
const edges_by_lane = new WeakMap<readonly CanvasEdge[], EdgeGrouping>();

/** The edges of `edges` whose source node is in lane `laneId`, in their order there. */
export function edges_of_lane(nodes: readonly CanvasNode[], edges: readonly CanvasEdge[], laneId: string): readonly CanvasEdge[] {
  let grouping = edges_by_lane.get(edges);
  if (!grouping || grouping.nodes !== nodes) {
    const lanes = new Map<string, CanvasEdge[]>();
    for (const e of edges) {
      const lane = node_in(nodes, e.source)?.data.laneId;
      if (lane === undefined) continue;
      const list = lanes.get(lane);
      if (list) list.push(e);
      else lanes.set(lane, [e]);
    }
    grouping = { nodes, lanes };
    edges_by_lane.set(edges, grouping);
  }
  return grouping.lanes.get(laneId) ?? EMPTY;
}
