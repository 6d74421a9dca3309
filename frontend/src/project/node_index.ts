// Nodes by id and by lane, and edges by lane, for the lists the store holds, each made once per
// list: lets each card and each lane read its own part of the store without a search through the
// whole project at every change.
import type { CanvasEdge, CanvasNode } from '../model/model';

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
let last_node_lanes = new Map<string, CanvasNode[]>();

const same_items = <T>(a: readonly T[] | undefined, b: readonly T[]): boolean =>
  a !== undefined && a.length === b.length && a.every((x, i) => x === b[i]);

/** `items` by the lane `lane_of` names, in their order; items of no lane are left out. */
function group_by_lane<T>(items: readonly T[], lane_of: (item: T) => string | undefined): Map<string, T[]> {
  const lanes = new Map<string, T[]>();
  for (const item of items) {
    const lane = lane_of(item);
    if (lane === undefined) continue;
    const list = lanes.get(lane);
    if (list) list.push(item);
    else lanes.set(lane, [item]);
  }
  return lanes;
}

/** `lanes` with each list that holds the same items as the one `last` has for its lane replaced by
 * that one: a lane whose items did not change keeps its list, so a plain comparison tells. */
function keep_unchanged<T>(lanes: Map<string, T[]>, last: Map<string, T[]>): Map<string, T[]> {
  for (const [lane, list] of lanes) {
    const before = last.get(lane);
    if (before && same_items(before, list)) lanes.set(lane, before);
  }
  return lanes;
}

/** The nodes of lane `laneId` in `nodes`, in their order there; the grouping is made once per list,
 * and a lane whose nodes are all the same as in the list grouped before gets the same list back. */
export function nodes_of_lane(nodes: readonly CanvasNode[], laneId: string): readonly CanvasNode[] {
  let lanes = by_lane.get(nodes);
  if (!lanes) {
    lanes = keep_unchanged(group_by_lane(nodes, (n) => n.data.laneId), last_node_lanes);
    last_node_lanes = lanes;
    by_lane.set(nodes, lanes);
  }
  return lanes.get(laneId) ?? EMPTY;
}

interface EdgeGrouping { nodes: readonly CanvasNode[]; lanes: Map<string, CanvasEdge[]> }
const edges_by_lane = new WeakMap<readonly CanvasEdge[], EdgeGrouping>();
let last_edge_lanes = new Map<string, CanvasEdge[]>();

/** The edges of `edges` whose source node is in lane `laneId`, in their order there; as with the
 * nodes, a lane whose edges did not change gets the same list back. */
export function edges_of_lane(nodes: readonly CanvasNode[], edges: readonly CanvasEdge[], laneId: string): readonly CanvasEdge[] {
  let grouping = edges_by_lane.get(edges);
  if (!grouping || grouping.nodes !== nodes) {
    const lanes = group_by_lane(edges, (e) => node_in(nodes, e.source)?.data.laneId);
    grouping = { nodes, lanes: keep_unchanged(lanes, last_edge_lanes) };
    last_edge_lanes = grouping.lanes;
    edges_by_lane.set(edges, grouping);
  }
  return grouping.lanes.get(laneId) ?? EMPTY;
}
