import { NodeChangeset, type Edge, type Node } from '@xyflow/react';
import { describe, expect, it } from 'vitest';
import type { CanvasEdge, CanvasNode } from '../model/model';
import { flow_edges, flow_nodes, take_sizes, type FlowCache } from './flow_items';

const card = (id: string, status = 'idle') =>
  ({ id, type: 'flowNode', position: { x: 0, y: 0 }, data: { type: 'filter', label: id, laneId: 'l', status, props: {}, config: {} } }) as unknown as CanvasNode;
const NONE: ReadonlySet<string> = new Set();
const link = (source: string, target: string) => ({ id: `e_${source}_${target}`, source, target, sourceHandle: 'output', targetHandle: 'input' }) as CanvasEdge;

describe('the graph copies of a lane', () => {
  it('are made again only for the node that changed, and a lane without change keeps its list', () => {
    const cache: FlowCache<CanvasNode, Node> = new Map();
    const sizes = new Map<string, unknown>([['b', { width: 150, height: 60 }]]);
    const lane = [card('a'), card('b'), card('c')];
    const first = flow_nodes([], lane, NONE, sizes, cache);
    expect(first.map((n) => [n.id, n.selected, n.measured])).toEqual([['a', false, undefined], ['b', false, { width: 150, height: 60 }], ['c', false, undefined]]);
    // Another lane changed: the same store nodes in a new list.
    expect(flow_nodes(first, [...lane], NONE, sizes, cache)).toBe(first);
    // A run's status and message are not the graph's: the cards read them from the store.
    const running = [lane[0], { ...lane[1], data: { ...lane[1].data, status: 'error', statusMessage: 'no file' } }, lane[2]];
    expect(flow_nodes(first, running, NONE, sizes, cache)).toBe(first);
    // Anything else of a node makes its copy again: its data, or its place.
    const renamed = [running[0], { ...running[1], data: { ...running[1].data, label: 'B' } }, { ...running[2], position: { x: 5, y: 0 } }];
    const second = flow_nodes(first, renamed, NONE, sizes, cache);
    expect(second.map((n, i) => n === first[i])).toEqual([true, false, false]);
    expect([(second[1].data as CanvasNode['data']).label, second[2].position.x]).toEqual(['B', 5]);
    // Selection and a new size make new copies of the nodes they touch; several can be selected.
    sizes.set('c', { width: 90, height: 40 });
    const third = flow_nodes(second, renamed, new Set(['a', 'c']), sizes, cache);
    expect(third.map((n, i) => n === second[i])).toEqual([false, true, false]);
    expect(third.map((n) => n.selected)).toEqual([true, false, true]);
    expect(third[2].measured).toEqual({ width: 90, height: 40 });
    // A removed node leaves the list and the copies kept.
    expect(flow_nodes(third, [renamed[1], renamed[2]], new Set(['a']), sizes, cache).map((n) => n.id)).toEqual(['b', 'c']);
    expect([...cache.keys()].sort()).toEqual(['b', 'c']);
  });

  it('make an edge again when its source starts or stops running, and keep the others', () => {
    const cache: FlowCache<CanvasEdge, Edge> = new Map();
    const edges = [link('a', 'b'), link('b', 'c')];
    let runs = new Set<string>();
    const first = flow_edges([], edges, (id) => runs.has(id), new Set(), cache);
    expect(flow_edges(first, [...edges], (id) => runs.has(id), new Set(), cache)).toBe(first);
    runs = new Set(['b']);
    const second = flow_edges(first, edges, (id) => runs.has(id), new Set(), cache);
    expect(second.map((e, i) => [e === first[i], e.animated])).toEqual([[true, false], [false, true]]);
  });

  it('take the graph\'s plain measurements as sizes, leaving other changes for the list and telling a first one', () => {
    const sizes = new Map<string, unknown>([['a', { width: 150, height: 60 }]]);
    const measured = new NodeChangeset<Node>([
      { type: 'dimensions', id: 'a', dimensions: { width: 150, height: 72 } },
      { type: 'dimensions', id: 'b', dimensions: { width: 150, height: 90 } },
    ]);
    expect(take_sizes(measured, sizes)).toEqual({ others: false, first: true });
    expect([...sizes]).toEqual([['a', { width: 150, height: 72 }], ['b', { width: 150, height: 90 }]]);
    const again = new NodeChangeset<Node>([{ type: 'dimensions', id: 'b', dimensions: { width: 150, height: 60 } }]);
    expect(take_sizes(again, sizes)).toEqual({ others: false, first: false });
    const mixed = new NodeChangeset<Node>([
      { type: 'dimensions', id: 'a', dimensions: { width: 160, height: 72 } },
      { type: 'select', id: 'b', selected: true },
      { type: 'dimensions', id: 'c', dimensions: { width: 10, height: 10 }, resizing: true },
    ]);
    expect(take_sizes(mixed, sizes)).toEqual({ others: true, first: false });
    expect(mixed.toArray().map((c) => [c.type, c.id])).toEqual([['select', 'b'], ['dimensions', 'c']]);
    expect(sizes.get('a')).toEqual({ width: 160, height: 72 });
  });
});
