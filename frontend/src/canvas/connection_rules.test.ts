import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create_project_store, type ProjectStoreApi } from '../project/store';
import type { CanvasEdge, CanvasNode, TMapConfig } from '../model/model';
import { can_connect, check_connection, type Connection } from './connection_rules';
import { connect, disconnect } from './connect';

let api: ProjectStoreApi;
const s = () => api.getState();
const laneA = () => s().pool.lanes[0].id;
const laneB = () => s().pool.lanes[1].id;

function add(type: string, lane = laneA(), patch: (n: CanvasNode) => CanvasNode = (n) => n): string {
  s().addNode(type, lane, 0, 0);
  const node = s().nodes[s().nodes.length - 1];
  s().setNodes(s().nodes.map((n) => (n.id === node.id ? patch(n) : n)));
  return node.id;
}
const edge = (source: string, target: string, sourceHandle = 'output', targetHandle = 'input'): CanvasEdge =>
  ({ id: `e_${source}_${target}_${sourceHandle}_${targetHandle}`, source, target, sourceHandle, targetHandle });
const withProps = (props: Record<string, unknown>) => (n: CanvasNode) => ({ ...n, data: { ...n.data, props: { ...n.data.props, ...props } } });
const withConfig = (config: Record<string, unknown>) => (n: CanvasNode) => ({ ...n, data: { ...n.data, config: { ...n.data.config, ...config } } });
const node = (id: string) => s().nodes.find((n) => n.id === id)!;

beforeEach(() => {
  vi.useFakeTimers();
  api = create_project_store();
});
afterEach(() => vi.useRealTimers());

describe('connection rules', () => {
  it('refuses each forbidden connection with its message, also while dragging', () => {
    const file = add('source_file');
    const file2 = add('source_file', laneA(), withProps({ outputSchema: JSON.stringify([{ id: 'a', name: 'a', type: 'string' }]) }));
    const log = add('log');
    const other = add('log', laneB());
    const stop = add('stop');
    const start = add('lane_start');
    const filter = add('filter', laneA(), withConfig({ filter: { conditions: [{ id: 'c1', label: 'big' }] } }));
    const join = add('join');
    const union = add('union');
    const ser = add('json_serializer');
    const tmap = add('tmap');
    const eh = `error_handler_${laneA()}`;
    s().setEdges([
      edge(file, log), edge(filter, stop, 'c1'), edge(filter, log, 'reject'), edge(file, join, 'output', 'input_left'),
      edge(file, union, 'output', 'input_main'), edge(file, ser, 'output', 'input'), edge(file, tmap, 'output', 'input_main'),
    ]);
    const cases: [string, Connection, string][] = [
      ['missing node', { source: 'nope', target: log }, 'Node not found'],
      ['other lane', { source: file, target: other }, 'Cross-lane connections are not allowed'],
      ['itself', { source: log, target: log }, 'A node cannot connect to itself'],
      ['no outputs', { source: stop, target: log }, 'stop has no data outputs'],
      ['no inputs', { source: file, target: start }, 'lane_start does not accept incoming connections'],
      ['error handler input', { source: file, target: eh }, 'error_handler does not accept incoming connections'],
      ['filter condition taken', { source: filter, sourceHandle: 'c1', target: log }, "Handle 'big' already connected — each Filter output takes a single flow. Remove the existing connection first."],
      ['filter reject taken', { source: filter, sourceHandle: 'reject', target: stop }, "Handle 'reject' already connected — each Filter output takes a single flow. Remove the existing connection first."],
      ['ordinary node full', { source: file2, target: log, targetHandle: 'whatever' }, 'Node already connected'],
      ['join wrong handle', { source: file2, target: join, targetHandle: 'input' }, 'Connect to the blue (main) or cyan (lookup) handle'],
      ['join main taken', { source: file2, target: join, targetHandle: 'input_left' }, 'Handle main already connected'],
      ['union main taken', { source: file2, target: union, targetHandle: 'input_main' }, 'Handle input_main already connected'],
      ['union unknown handle', { source: file2, target: union, targetHandle: 'zzz' }, 'Unrecognized Union handle'],
      ['serializer same source', { source: file, target: ser, targetHandle: 'input_new' }, 'This flow is already connected to the serializer'],
      ['tmap same flow', { source: file, target: tmap, targetHandle: 'input_new' }, 'This flow is already connected to the TMap'],
      ['tmap input taken', { source: file2, target: tmap, targetHandle: 'input_main' }, "Input 'main' already connected"],
    ];
    for (const [name, c, reason] of cases) {
      const v = check_connection(c, s().nodes, s().edges);
      expect([name, v.valid, v.rejectionReason]).toEqual([name, false, reason]);
      expect([name, can_connect(c, s().nodes, s().edges)]).toEqual([name, name === 'tmap input taken']);
    }
  });

  it('an ordinary target takes the edge on its first input whatever handle was dropped on', () => {
    const file = add('source_file');
    const log = add('log');
    const v = check_connection({ source: file, target: log, targetHandle: 'somewhere' }, s().nodes, s().edges);
    expect(v).toEqual({ valid: true, resolvedTargetHandle: 'input' });
  });
});

describe('connecting and disconnecting', () => {
  const fields = (names: string[]) => JSON.stringify(names.map((n) => ({ id: n, name: n, type: 'string', physicalName: n })));

  it('unions: the first flow lands on input_main, later ones add inputs; removing one drops it', () => {
    const union = add('union');
    const srcs = [0, 1, 2].map((i) => add('source_file', laneA(), withProps({ outputSchema: fields(['f' + i]) })));
    for (const src of srcs) expect(connect(api, { source: src, target: union, targetHandle: 'input_new' })).toBe(true);
    const inputs = node(union).data.config.unionInputs as { id: string; label: string; color: string }[];
    expect(inputs.map((i) => [i.label, i.color])).toEqual([['flow_2', '#a78bfa'], ['flow_3', '#4a9eff']]);
    expect(s().edges.map((e) => [e.targetHandle, e.label])).toEqual([['input_main', 'flow 1'], [inputs[0].id, 'flow 2'], [inputs[1].id, 'flow 3']]);
    disconnect(api, [s().edges[1].id]);
    expect((node(union).data.config.unionInputs as { id: string }[]).map((i) => i.id)).toEqual([inputs[1].id]);
    vi.advanceTimersByTime(60);
    expect(JSON.parse(node(union).data.props.outputSchema as string).map((f: { name: string }) => f.name)).toEqual(['f0', 'f2']);
  });

  it('serializers fill the first gap in input, input_2, …; removing an edge drops its input', () => {
    const ser = add('json_serializer', laneA(), withConfig({ serializerInputs: [{ id: 'input', label: 'flusso 1', color: '#4ec9b0' }, { id: 'input_3', label: 'flusso 3', color: '#dcdcaa' }] }));
    const src = add('source_file');
    connect(api, { source: src, target: ser, targetHandle: 'input_new' });
    const inputs = node(ser).data.config.serializerInputs as { id: string; label: string; color: string }[];
    expect(inputs[2]).toEqual({ id: 'input_2', label: 'flow 2', color: '#569cd6' });
    expect(s().edges[0]).toMatchObject({ targetHandle: 'input_2', label: 'flow 2' });
    disconnect(api, [s().edges[0].id]);
    expect((node(ser).data.config.serializerInputs as { id: string }[]).map((i) => i.id)).toEqual(['input', 'input_3']);
  });

  it('TMap: the first flow fills the main input, the second makes a left lookup; removing them empties and deletes', () => {
    const tmap = add('tmap');
    const a = add('source_file', laneA(), withProps({ outputSchema: fields(['id', 'name']) }));
    const b = add('source_file', laneA(), (n) => withConfig({ shortLabel: 'Prices' })(withProps({ outputSchema: fields(['id', 'price']) })(n)));
    connect(api, { source: a, target: tmap, targetHandle: 'input_new' });
    connect(api, { source: b, target: tmap, targetHandle: 'input_new' });
    const t = () => node(tmap).data.config.tmap as TMapConfig;
    expect(t().inputs.map((i) => [i.label, i.isMain, i.joinType, i.fields.map((f) => f.name)])).toEqual([
      ['main', true, 'none', ['id', 'name']], ['Prices', false, 'left', ['id', 'price']],
    ]);
    const [main, lookup] = s().edges;
    disconnect(api, [lookup.id]);
    expect(t().inputs.map((i) => i.id)).toEqual(['input_main']);
    disconnect(api, [main.id]);
    expect(t().inputs[0].fields).toEqual([]);
  });

  it('TMap: a flow dropped on "new input" while a flow without fields holds the main input goes to a new input', () => {
    const tmap = add('tmap');
    const bare = add('source_file', laneA(), withProps({ format: 'xml' }));
    const other = add('source_file', laneA(), withProps({ format: 'xml' }));
    connect(api, { source: bare, target: tmap, targetHandle: 'input_new' });
    connect(api, { source: other, target: tmap, targetHandle: 'input_new' });
    const inputs = (node(tmap).data.config.tmap as TMapConfig).inputs;
    expect(inputs.map((i) => i.isMain)).toEqual([true, false]);
    expect(s().edges.map((e) => [e.source, e.targetHandle])).toEqual([[bare, 'input_main'], [other, inputs[1].id]]);
  });

  it('a catch edge gives the target the catch row as its incoming schema; a refusal is logged as a warning', () => {
    const db = add('source_db', laneA(), withConfig({ advanced: { onError: 'catch' } }));
    const log = add('log');
    connect(api, { source: db, sourceHandle: 'catch', target: log });
    expect(s().edges[0].label).toBe('⚡ catch');
    vi.advanceTimersByTime(1);
    expect(JSON.parse(node(log).data.props.incomingSchema as string).map((f: { name: string }) => f.name)[0]).toBe('_error_message');
    const other = add('source_file');
    expect(connect(api, { source: other, target: log })).toBe(false);
    expect(s().logs[s().logs.length - 1]).toMatchObject({ level: 'warn', message: 'Node already connected' });
    expect(s().edges).toHaveLength(1);
  });
});
