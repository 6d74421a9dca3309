// A lane canvas's graph nodes and edges made from the store's: objects that did not change are
// kept, so the graph renders again only the cards and edges that changed.
import type { Edge, Node } from '@xyflow/react';
import type { CanvasEdge, CanvasNode } from '../project/model';

/** The graph's nodes for the lane's store nodes: a node whose store object and selection are
 * unchanged keeps its graph object (with what the graph measured), so only changed cards render. */
export function lane_flow_nodes(prev: Node[], laneNodes: CanvasNode[], selectedNodeId: string | null,
  sources: Map<string, CanvasNode>, measured: Map<string, unknown>): Node[] {
  const old = new Map(prev.map((p) => [p.id, p]));
  let same = prev.length === laneNodes.length;
  const next = laneNodes.map((n, i) => {
    const selected = n.id === selectedNodeId;
    const p = old.get(n.id);
    if (p && sources.get(n.id) === n && !!p.selected === selected) {
      if (prev[i] !== p) same = false;
      return p;
    }
    same = false;
    sources.set(n.id, n);
    return { ...(n as unknown as Node), selected, measured: measured.get(n.id) as Node['measured'] };
  });
  if (sources.size > laneNodes.length) {
    const ids = new Set(laneNodes.map((n) => n.id));
    for (const id of sources.keys()) if (!ids.has(id)) sources.delete(id);
  }
  return same ? prev : next;
}

export interface FlowEdgeMade { source: CanvasEdge; animated: boolean; selected: boolean; edge: Edge }

/** The graph's edges for the lane's store edges; an unchanged edge keeps its graph object. */
export function lane_flow_edges(laneEdges: CanvasEdge[], running: (sourceId: string) => boolean,
  selected: ReadonlySet<string>, made: Map<string, FlowEdgeMade>): Edge[] {
  const next = laneEdges.map((e) => {
    const animated = running(e.source);
    const isSelected = selected.has(e.id);
    const m = made.get(e.id);
    if (m && m.source === e && m.animated === animated && m.selected === isSelected) return m.edge;
    const edge = { ...(e as unknown as Edge), animated, selected: isSelected };
    made.set(e.id, { source: e, animated, selected: isSelected, edge });
    return edge;
  });
  if (made.size > laneEdges.length) {
    const ids = new Set(laneEdges.map((e) => e.id));
    for (const id of made.keys()) if (!ids.has(id)) made.delete(id);
  }
  return next;
}
