import { describe, expect, it } from 'vitest';
import type { CanvasEdge, CanvasNode } from './model';
import { edges_of_lane, node_in, nodes_of_lane } from './node_index';

const node = (id: string, laneId: string) => ({ id, type: 'flowNode', position: { x: 0, y: 0 }, data: { type: 'log', label: id, laneId, status: 'idle', props: {}, config: {} } }) as unknown as CanvasNode;
const edge = (source: string, target: string) => ({ id: `${source}-${target}`, source, target, sourceHandle: 'output', targetHandle: 'input' }) as CanvasEdge;

describe('the store lists by id and by lane', () => {
  it('give each lane its nodes and the edges leaving them, in the lists\' order, and follow a new list', () => {
    const nodes = [node('a', 'l1'), node('b', 'l2'), node('c', 'l1')];
    const edges = [edge('c', 'a'), edge('b', 'a'), edge('a', 'c'), edge('gone', 'a')];
    expect(nodes_of_lane(nodes, 'l1').map((n) => n.id)).toEqual(['a', 'c']);
    expect(nodes_of_lane(nodes, 'l3')).toEqual([]);
    expect(edges_of_lane(nodes, edges, 'l1').map((e) => e.id)).toEqual(['c-a', 'a-c']);
    expect(edges_of_lane(nodes, edges, 'l2').map((e) => e.id)).toEqual(['b-a']);
    expect(node_in(nodes, 'b')?.data.laneId).toBe('l2');
    // A node moved to another lane: a new list, and the same edges grouped again for it.
    const moved = [nodes[0], { ...nodes[1], data: { ...nodes[1].data, laneId: 'l1' } }, nodes[2]];
    expect(nodes_of_lane(moved, 'l1').map((n) => n.id)).toEqual(['a', 'b', 'c']);
    expect(edges_of_lane(moved, edges, 'l1').map((e) => e.id)).toEqual(['c-a', 'b-a', 'a-c']);
    expect(edges_of_lane(moved, edges, 'l2')).toEqual([]);
    expect(node_in(moved, 'b')?.data.laneId).toBe('l1');
  });
});
