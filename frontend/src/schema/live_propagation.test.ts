import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create_project_store, type ProjectStoreApi } from '../project/store';
import { ed, mk } from '../validation/testing';
import { incoming_fields, push_bridge_fields, push_schema_downstream, sync_bridge_schemas, union_merge_schema } from './live_propagation';
import { incoming_state } from './port_fields';
import { dir_watcher_fields } from '../catalogue/node_kinds';
import type { CanvasNode } from '../project/model';

let api: ProjectStoreApi;
const node = (id: string) => api.getState().nodes.find((n) => n.id === id)!;
const names = (id: string, key = 'incomingSchema') => JSON.parse(String(node(id).data.props[key] ?? '[]')).map((f: { name: string }) => f.name);
const f = (id: string, name: string, type = 'string') => ({ id, name, type, physicalName: name });

beforeEach(() => {
  vi.useFakeTimers();
  api = create_project_store();
});
afterEach(() => vi.useRealTimers());

function load(nodes: CanvasNode[], edges: ReturnType<typeof ed>[]) {
  api.setState({ nodes, edges });
}

describe('live schema propagation', () => {
  it('setting outputSchema flows through pass-through nodes on the next tick; hand-added fields survive, renames follow by id', () => {
    load([mk('a', 'source_file'), mk('l', 'log'), mk('s', 'sink_db', { incomingSchema: JSON.stringify([f('mine', 'mine')]) })], [ed('a', 'l'), ed('l', 's')]);
    api.getState().updateNodeProp('a', 'outputSchema', JSON.stringify([f('1', 'a'), f('2', 'b')]));
    expect(names('l')).toEqual([]);
    vi.runAllTimers();
    expect([names('l'), names('l', 'outputSchema'), names('s')]).toEqual([['a', 'b'], ['a', 'b'], ['mine', 'a', 'b']]);
    api.getState().updateNodeProp('a', 'outputSchema', JSON.stringify([f('1', 'amount')]));
    vi.runAllTimers();
    expect(names('s')).toEqual(['mine', 'amount']);
  });

  it('a cycle of pass-through nodes ends', () => {
    load([mk('a', 'source_file'), mk('f1', 'filter'), mk('l', 'log')], [ed('a', 'f1'), ed('f1', 'l', 'output'), ed('l', 'f1')]);
    api.getState().updateNodeProp('a', 'outputSchema', JSON.stringify([f('1', 'x')]));
    vi.runAllTimers();
    expect(names('l', 'outputSchema')).toEqual(['x']);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a join fed on input_right gets rightSchema; a locked node stops the push', () => {
    load([mk('a', 'source_file'), mk('j', 'join'), mk('k', 'log', { _schemaLocked: 'true' }), mk('z', 'sink_db')], [ed('a', 'j', 'output', 'input_right'), ed('a', 'k'), ed('k', 'z')]);
    api.getState().updateNodeProp('a', 'outputSchema', JSON.stringify([f('1', 'x')]));
    vi.runAllTimers();
    expect([names('j', 'rightSchema'), names('j'), names('k'), names('k', 'outputSchema'), names('z')]).toEqual([['x'], [], ['x'], [], []]);
  });

  it('a panel rename reaches the TMap input, its connections and transforms; a removal leaves the transforms', () => {
    const tmap = {
      inputs: [{ id: 'in1', label: 'src', fields: [f('1', 'amount'), f('2', 'code')] }],
      outputs: [{ id: 'o', label: 'out', fields: [{ id: 'of', name: 'x' }] }],
      connections: [{ id: 'c__amount__x', inputId: 'in1', fieldName: 'amount', outputId: 'o', fieldId: 'of' }],
      transforms: [{ id: 't', outputName: 'y', expression: '$src.amount + $src.code', inputs: [{ inputId: 'in1', fieldName: 'amount' }, { inputId: 'in1', fieldName: 'code' }] }],
    };
    load([mk('a', 'source_file'), mk('t', 'tmap', {}, { tmap })], [ed('a', 't', 'output', 'in1')]);
    push_schema_downstream(api, 'a', [f('1', 'total')]);
    const tm = node('t').data.config.tmap!;
    expect(tm.inputs[0].fields.map((x) => x.name)).toEqual(['total']);
    expect(tm.connections).toEqual([{ id: 'c__total__x', inputId: 'in1', fieldName: 'total', outputId: 'o', fieldId: 'of' }]);
    expect(tm.transforms![0]).toMatchObject({ expression: '$src.total', inputs: [{ inputId: 'in1', fieldName: 'total' }] });
  });

  it('a union merges its inputs by edge order, renaming clashing names', () => {
    load([
      mk('a', 'source_file', { outputSchema: JSON.stringify([f('1', 'id', 'integer'), f('2', 'x')]) }),
      mk('b', 'source_file', { outputSchema: JSON.stringify([f('3', 'id', 'integer'), f('4', 'id', 'string'), f('5', 'id_2', 'decimal'), f('6', 'id', 'date')]) }),
      mk('u', 'union'), mk('z', 'sink_file'),
    ], [ed('a', 'u', 'output', 'input_main'), ed('b', 'u', 'output', 'u2'), ed('u', 'z')]);
    union_merge_schema(api, 'u');
    expect(names('u', 'outputSchema')).toEqual(['id', 'x', 'id_2', 'id_2_2', 'id_2_3']);
    expect(names('z')).toEqual(['id', 'x', 'id_2', 'id_2_2', 'id_2_3']);
  });

  it('a bridge in takes the fields of its only bridge out and pushes them on; two producers leave it alone', () => {
    load([
      mk('a', 'source_file', { outputSchema: JSON.stringify([f('1', 'a')]) }, {}, 'L1'),
      mk('bo', 'bridge_out', { channelId: 'k' }, {}, 'L1'),
      mk('bi', 'bridge_in', { channelId: 'k' }, {}, 'L2'),
      mk('z', 'sink_file', {}, {}, 'L2'),
    ], [ed('a', 'bo'), ed('bi', 'z')]);
    expect(sync_bridge_schemas(api)).toBe(1);
    expect([names('bi', 'outputSchema'), names('z')]).toEqual([['a'], ['a']]);
    expect(sync_bridge_schemas(api)).toBe(0);
    api.setState({ nodes: [...api.getState().nodes, mk('bo2', 'bridge_out', { channelId: 'k', incomingSchema: JSON.stringify([f('9', 'q')]) }, {}, 'L3')] });
    expect(sync_bridge_schemas(api)).toBe(0);
    expect(names('bi', 'outputSchema')).toEqual(['a']);
  });
  it('a parser flow pushed onto a TMap input retypes its fields by id, else by name, keeps their order and appends only new ones', () => {
    const tmap = { inputs: [{ id: 'in1', label: 'orders', isMain: true, fields: [f('f_sku', 'sku'), f('', 'note'), f('f_id', 'id')] }], outputs: [] };
    load([mk('p', 'xml_parser'), mk('t', 'tmap', {}, { tmap })], [ed('p', 't', 'flow_1', 'in1')]);
    // "sku" was renamed "code" in the flow and "note" lost its id there; "qty" is new
    push_bridge_fields(api, 'p', [f('f_id', 'id', 'integer'), f('f_sku', 'code', 'decimal'), f('f_note', 'note', 'date'), f('f_qty', 'qty', 'integer')], 'flow_1', 'retype');
    const fields = node('t').data.config.tmap!.inputs[0].fields.map((x) => [x.id, x.name, x.type]);
    expect(fields).toEqual([['f_sku', 'sku', 'decimal'], ['', 'note', 'date'], ['f_id', 'id', 'integer'], ['f_qty', 'qty', 'integer']]);
  });

  it.each([['dir_watcher'], ['source_db']])('a %s whose panels write its fields under two sets of ids sends them once', (kind) => {
    const scan = dir_watcher_fields('scan').map((x) => x.name);
    const fields = (prefix: string) => scan.map((n) => f(prefix + n, n));
    load([mk('w', kind), mk('o', 'sink_file')], [ed('w', 'o')]);
    // The side form writes one set; the full panel the other and pushes it; the side form answers.
    api.getState().updateNodeProp('w', 'outputSchema', JSON.stringify(fields('')));
    vi.runAllTimers();
    api.getState().updateNodeProp('w', 'outputSchema', JSON.stringify(fields('dw_')));
    push_schema_downstream(api, 'w', fields('dw_'));
    api.getState().updateNodeProp('w', 'outputSchema', JSON.stringify(fields('')));
    vi.runAllTimers();
    expect(incoming_fields(api.getState().nodes, api.getState().edges, 'o').map((x) => x.name)).toEqual(scan);
  });

  it('each output port sends its own fields: a join\'s non-matched rows are its left rows', () => {
    load([
      mk('l', 'source_db', { outputSchema: JSON.stringify([f('1', 'user_id'), f('2', 'name')]) }),
      mk('r', 'source_db', { outputSchema: JSON.stringify([f('3', 'user_id'), f('4', 'amount')]) }),
      mk('j', 'join'), mk('ok', 'log'), mk('miss', 'log'),
    ], [ed('l', 'j', 'output', 'input_left'), ed('r', 'j', 'output', 'input_right'), ed('j', 'ok'), ed('j', 'miss', 'reject')]);
    api.getState().updateNodeProp('j', 'leftKey', 'user_id');
    vi.runAllTimers();
    const at = (id: string) => incoming_fields(api.getState().nodes, api.getState().edges, id).map((x) => x.name);
    expect([at('ok'), at('miss')]).toEqual([['user_id', 'name', 'r_user_id', 'amount'], ['user_id', 'name']]);
  });

  it('a change of mode sends the new fields, in the order the run writes them, to the nodes already connected', () => {
    load([mk('a', 'source_db', { outputSchema: JSON.stringify([f('1', 'id')]) }), mk('sh', 'shell_exec'), mk('o', 'sink_file')], [ed('a', 'sh'), ed('sh', 'o')]);
    api.getState().updateNodeProp('sh', 'command', 'echo hi');
    vi.runAllTimers();
    const at = () => incoming_fields(api.getState().nodes, api.getState().edges, 'o').map((x) => x.name);
    expect(at()).toEqual(['id', 'line', 'line_number', 'stream', 'exit_code', 'duration_ms']);
    api.getState().updateNodeProp('sh', 'outputMode', 'summary');
    vi.runAllTimers();
    expect(at()).toEqual(['id', 'command', 'exit_code', 'stdout', 'stderr', 'stdout_lines', 'stderr_lines', 'duration_ms', 'ok']);
    api.getState().updateNodeProp('sh', 'outputMode', 'json');
    vi.runAllTimers();
    expect(incoming_state({ nodes: api.getState().nodes, edges: api.getState().edges }, 'o')).toEqual({ fields: [], runtime: true });
  });
});
