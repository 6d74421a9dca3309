import { describe, expect, it } from 'vitest';
import type { Node } from '@xyflow/react';
import type { CanvasEdge } from '../project/model';
import { mk } from '../validation/testing';
import { lane_flow_edges, lane_flow_nodes } from './lane_flow';

describe('the lane graph made from the store', () => {
  it('a moved card and a card whose selection changed get new graph nodes; the others keep theirs and what was measured', () => {
    const sources = new Map();
    const store = [mk('a', 'log'), mk('b', 'log'), mk('c', 'log')];
    const first = lane_flow_nodes([], store, null, sources, new Map([['b', { width: 180, height: 64 }]]));
    expect(first[1].measured).toEqual({ width: 180, height: 64 });
    // The graph's own changes (a measurement) live in its objects and are kept.
    const graph: Node[] = first.map((n) => (n.id === 'c' ? { ...n, measured: { width: 200, height: 70 } } : n));
    expect(lane_flow_nodes(graph, store, null, sources, new Map())).toBe(graph);
    const moved = store.map((n) => (n.id === 'a' ? { ...n, position: { x: 40, y: 0 } } : n));
    const next = lane_flow_nodes(graph, moved, 'b', sources, new Map());
    expect(next.map((n, i) => n === graph[i])).toEqual([false, false, true]);
    expect([next[0].position, next[1].selected, next[2].measured]).toEqual([{ x: 40, y: 0 }, true, { width: 200, height: 70 }]);
    const removed = lane_flow_nodes(next, moved.slice(1), 'b', sources, new Map());
    expect(removed.map((n) => n.id)).toEqual(['b', 'c']);
    expect([...sources.keys()].sort()).toEqual(['b', 'c']);
  });

  it('an edge gets a new graph object only when it, its running source or its selection changes', () => {
    const made = new Map();
    const edges: CanvasEdge[] = [{ id: 'e1', source: 'a', target: 'b' }, { id: 'e2', source: 'b', target: 'c' }];
    const first = lane_flow_edges(edges, () => false, new Set(), made);
    const again = lane_flow_edges(edges, () => false, new Set(), made);
    expect(again.map((e, i) => e === first[i])).toEqual([true, true]);
    const running = lane_flow_edges(edges, (id) => id === 'b', new Set(['e1']), made);
    expect(running.map((e, i) => e === first[i])).toEqual([false, false]);
    expect(running.map((e) => [e.animated, e.selected])).toEqual([[false, true], [true, false]]);
  });
});
