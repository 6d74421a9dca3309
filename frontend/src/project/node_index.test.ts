import { describe, expect, it } from 'vitest';
import type { CanvasEdge, CanvasNode } from '../model/model';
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

  it('give a lane whose nodes or edges did not change the same list as before', () => {
    const nodes = [node('a', 'l1'), node('b', 'l2'), node('c', 'l1')];
    const edges = [edge('a', 'c'), edge('b', 'b')];
    const l1 = nodes_of_lane(nodes, 'l1');
    const l2 = nodes_of_lane(nodes, 'l2');
    const e1 = edges_of_lane(nodes, edges, 'l1');
    const e2 = edges_of_lane(nodes, edges, 'l2');
    // Node b edited: a new list in which only lane l2 differs.
    const edited = [nodes[0], { ...nodes[1], data: { ...nodes[1].data, label: 'B' } }, nodes[2]];
    expect(nodes_of_lane(edited, 'l1')).toBe(l1);
    expect(nodes_of_lane(edited, 'l2')).not.toBe(l2);
    expect(nodes_of_lane(edited, 'l2').map((n) => n.data.label)).toEqual(['B']);
    expect(edges_of_lane(edited, edges, 'l1')).toBe(e1);
    expect(edges_of_lane(edited, edges, 'l2')).toBe(e2);
    // An edge added in l2: l1 keeps its edges' list.
    const more = [...edges, edge('b', 'a')];
    expect(edges_of_lane(edited, more, 'l1')).toBe(e1);
    expect(edges_of_lane(edited, more, 'l2').map((e) => e.id)).toEqual(['b-b', 'b-a']);
    // A node's order in its lane changed: a new list.
    expect(nodes_of_lane([nodes[2], edited[1], nodes[0]], 'l1').map((n) => n.id)).toEqual(['c', 'a']);
  });
});
