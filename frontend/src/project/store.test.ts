import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create_project_store, type ProjectStoreApi } from './store';

let api: ProjectStoreApi;
const s = () => api.getState();
const lane = (i: number) => s().pool.lanes[i].id;
const lastLog = () => s().logs[s().logs.length - 1];

beforeEach(() => {
  vi.useFakeTimers();
  api = create_project_store();
});
afterEach(() => vi.useRealTimers());

describe('project store', () => {
  it('starts with two lanes, their error handlers, no edges and an empty environment', () => {
    expect(s().pool.label).toBe('Main Pool');
    expect(s().pool.lanes.map((l) => [l.label, l.color, l.order, l.height])).toEqual([
      ['Lane A', '#185FA5', 0, 200],
      ['Lane B', '#993C1D', 1, 200],
    ]);
    expect(s().nodes.map((n) => [n.id, n.type, n.deletable, n.position])).toEqual([
      ['error_handler_' + lane(0), 'errorHandlerNode', false, { x: 760, y: 60 }],
      ['error_handler_' + lane(1), 'errorHandlerNode', false, { x: 760, y: 60 }],
    ]);
    expect(JSON.parse(s().nodes[0].data.props.outputSchema as string)[7]).toEqual({ id: 'error_excluded', name: '_error_excluded', type: 'string', physicalName: '_error_excluded' });
    expect(s().edges).toEqual([]);
    expect(s().environments).toEqual({ active: '', profiles: {}, profileRefs: {} });
    expect(s().pool.id).toMatch(/^pool_[0-9a-z]{8}$/);
  });

  it('operations change only the collections they name, and log as specified', () => {
    type Case = [string, () => unknown, string[], [string, string] | null];
    const cases: Case[] = [
      ['addNode', () => s().addNode('source_file', lane(0), 10, 20), ['nodes'], ['info', 'Added File Input']],
      ['addNode unknown type', () => s().addNode('nope', lane(0), 0, 0), [], null],
      ['deleteNode error handler', () => s().deleteNode('error_handler_' + lane(0)), [], ['warn', 'The Error Handler node cannot be deleted.']],
      ['addResource', () => s().addResource(lane(0), { label: 'pg', kind: 'db', config: {} }), ['pool'], ['info', 'Resource "pg" added.']],
      ['moveLane first up', () => s().moveLane(lane(0), 'up'), [], null],
      ['moveLane last down', () => s().moveLane(lane(1), 'down'), [], null],
      ['moveLane first down', () => s().moveLane(lane(0), 'down'), ['pool'], null],
      ['setProfileValue', () => s().setProfileValue('prod', 'host', 'db2'), ['environments'], null],
      ['selectNode', () => s().selectNode('x'), [], null],
      ['clearCanvas', () => s().clearCanvas(), ['nodes', 'edges'], ['info', 'Canvas cleared.']],
    ];
    for (const [name, op, changed, log] of cases) {
      const before = s();
      const logs = before.logs.length;
      op();
      const after = s();
      for (const key of ['nodes', 'edges', 'pool', 'environments'] as const) {
        expect(after[key] !== before[key], `${name}: ${key}`).toBe(changed.includes(key));
      }
      if (log) expect([lastLog().level, lastLog().message], name).toEqual(log);
      else expect(after.logs.length, name).toBe(logs);
    }
  });

  it('new nodes take quick-field defaults, default config and the catalogue label', () => {
    s().addNode('sink_db', lane(0), 1, 2);
    const n = s().nodes[2];
    expect(n.id).toMatch(/^node_[0-9a-z]{8}$/);
    expect(n.type).toBe('flowNode');
    expect(n.data.props).toEqual({ querySchema: '', table: '', mode: 'insert', keyFields: 'id', batchSize: '1000', flushIntervalMs: '1000' });
    expect(n.data.config.displayName).toBe('DB Sink');
    expect(n.data.config.advanced).toEqual({ timeoutSec: '0', retryCount: '0', retryDelaySec: '5', onError: 'handler', excludeFromErrorLog: 'false', critical: 'false' });
    s().addNode('tmap', lane(0), 0, 0);
    expect(s().nodes[3].data.config.tmap!.outputs.map((o) => [o.id, o.label, o.color])).toEqual([
      ['output_main', 'main_out', '#3ddc84'],
      ['output_rejected', 'rejected', '#ff5f57'],
    ]);
  });

  it('pairs a new Bridge In with the only free Bridge Out of another lane', () => {
    s().addNode('bridge_out', lane(0), 0, 0);
    const out = s().nodes[2];
    expect(out.data.props.channelName).toBe('channel_1');
    expect(out.data.props.channelId).toMatch(/^ch_[0-9a-z]{10}$/);
    s().addNode('bridge_in', lane(1), 0, 0);
    const bin = s().nodes[3];
    expect(bin.data.props.channelId).toBe(out.data.props.channelId);
    expect(bin.data.props.channelName).toBe('channel_1');
    expect(lastLog().message).toBe('Added Bridge In — linked to the only free bridge of the pool');
    s().addNode('bridge_in', lane(1), 0, 0);
    expect(s().nodes[4].data.props.channelId).toBe('');
    s().updateNodeProp(out.id, 'channelName', 'orders');
    expect([s().nodes[3].data.props.channelName, s().nodes[3].data.props.channelId]).toEqual(['orders', out.data.props.channelId]);
    s().linkBridge(s().nodes[4].id, out.id);
    expect([s().nodes[3].data.props.channelId, s().nodes[4].data.props.channelId, s().nodes[4].data.props.channelName]).toEqual(['', out.data.props.channelId, 'orders']);
    s().linkBridge(out.id, null);
    expect(s().nodes[4].data.props.channelId).toBe('');
    expect(s().nodes[2].data.props.channelId).toBe(out.data.props.channelId);
  });

  it('keeps 200 earlier log entries plus the new one', () => {
    for (let i = 0; i < 250; i++) s().addLog('info', 'm' + i);
    expect(s().logs).toHaveLength(201);
    expect(s().logs[0].message).toBe('m49');
  });

  it('deleteLane removes its nodes and edges and renumbers; addLane adds its error handler next tick', () => {
    s().addNode('log', lane(0), 0, 0);
    const id = s().nodes[2].id;
    s().setEdges([{ id: 'e1', source: id, target: 'error_handler_' + lane(0), sourceHandle: 'output', targetHandle: 'catch' }]);
    s().deleteLane(lane(0));
    expect(s().nodes.map((n) => n.data.type)).toEqual(['error_handler']);
    expect(s().edges).toEqual([]);
    expect(s().pool.lanes[0].order).toBe(0);
    expect(lastLog().message).toBe('Lane deleted.');
    s().addLane();
    expect(s().pool.lanes[1]).toMatchObject({ label: 'Lane 2', color: '#3B6D11', order: 1 });
    expect(s().nodes).toHaveLength(1);
    vi.runAllTimers();
    expect(s().nodes.map((n) => n.id)).toContain('error_handler_' + lane(1));
    expect(lastLog().message).toBe('Lane "Lane 2" added.');
  });

  it('promuoviVariabile moves a lane variable or refuses with the exact texts', () => {
    s().addVariable('lane', lane(0), { name: 'x', type: 'string', value: '1' });
    s().addVariable('lane', lane(0), { name: 'm', type: 'materialize', value: 'n' });
    s().addVariable('pool', null, { name: 'dup', type: 'string', value: '' });
    s().addVariable('lane', lane(0), { name: 'dup', type: 'string', value: '' });
    const vars = s().pool.lanes[0].variables;
    expect(s().promuoviVariabile(lane(0), 'nope')).toBe('Variable not found.');
    expect(s().promuoviVariabile(lane(0), vars[1].id)).toBe('Materialize variables are tied to a node: they cannot be promoted.');
    expect(s().promuoviVariabile(lane(0), vars[2].id)).toBe('A shared variable called "dup" already exists.');
    expect(s().promuoviVariabile(lane(0), vars[0].id)).toBeNull();
    expect(s().pool.variables[1]).toMatchObject({ name: 'x', type: 'string', value: '1', scope: 'pool' });
    expect(s().pool.variables[1].id).not.toBe(vars[0].id);
    expect(s().pool.lanes[0].variables.map((v) => v.name)).toEqual(['m', 'dup']);
  });

  it('updateResourceConfig resets the status; updateNodeConfig sets the label from shortLabel, else displayName', () => {
    s().addResource(lane(0), { label: 'pg', kind: 'db', config: {} });
    const rid = s().pool.lanes[0].resources[0].id;
    s().setResourceStatus(lane(0), rid, 'ok');
    s().updateResourceConfig(lane(0), rid, 'host', 'h');
    expect(s().pool.lanes[0].resources[0]).toMatchObject({ status: 'untested', config: { host: 'h' } });
    s().addNode('log', lane(0), 0, 0);
    const id = s().nodes[2].id;
    const label = () => s().nodes.find((n) => n.id === id)!.data.label;
    s().updateNodeConfig(id, { displayName: 'Audit' });
    expect(label()).toBe('Audit');
    s().updateNodeConfig(id, { shortLabel: 'A', displayName: 'B' });
    expect(label()).toBe('A');
    s().updateNodeConfig(id, { shortLabel: '' });
    expect(label()).toBe('');
    s().updateNodeConfig(id, { notes: 'n' });
    expect(label()).toBe('');
  });

  it('importProfile adds the missing shared variables and links the file', () => {
    s().addVariable('pool', null, { name: 'host', type: 'string', value: 'a' });
    s().importProfile('prod', { host: 'b', port: '5' }, '/p/prod.env.json');
    expect(s().environments.profiles.prod).toEqual({ host: 'b', port: '5' });
    expect(s().environments.profileRefs.prod).toBe('/p/prod.env.json');
    expect(s().pool.variables.map((v) => [v.name, v.type, v.value, v.scope])).toEqual([
      ['host', 'string', 'a', 'pool'],
      ['port', 'string', '', 'pool'],
    ]);
  });
});

describe('follow-ups of node settings', () => {
  it('a new JSON parser configuration drops edges of vanished flows at once and sends flow fields next tick', () => {
    const parser = { id: 'p', type: 'jsonParserNode', position: { x: 0, y: 0 }, data: { type: 'json_parser', label: 'P', laneId: lane(0), status: 'idle', props: {}, config: {} } };
    const tmap = { id: 't', type: 'tmapNode', position: { x: 0, y: 0 }, data: { type: 'tmap', label: 'T', laneId: lane(0), status: 'idle', props: {}, config: { tmap: { inputs: [{ id: 'in', label: 'items', fields: [{ id: 'x', name: 'qty', type: 'string' }] }], outputs: [] } } } };
    const log = { ...parser, id: 'l', type: 'flowNode', data: { ...parser.data, type: 'log', props: {} } };
    api.setState({
      nodes: [parser, tmap, log] as never,
      edges: [
        { id: 'a', source: 'p', sourceHandle: 'flow1', target: 't', targetHandle: 'in' },
        { id: 'b', source: 'p', sourceHandle: 'old', target: 'l' },
        { id: 'c', source: 'p', sourceHandle: 'reject', target: 'l' },
      ],
    });
    s().updateNodeConfig('p', { jsonParser: { flows: [{ id: 'flow1', fields: [{ id: 'f1', name: 'qty', type: 'integer' }, { id: 'f2', name: 'sku' }] }] } });
    expect(s().edges.map((e) => e.id)).toEqual(['a', 'c']);
    expect(s().nodes[1].data.config.tmap!.inputs[0].fields.map((f) => `${f.name}:${f.type}`)).toEqual(['qty:string']);
    vi.runAllTimers();
    expect(s().nodes[1].data.config.tmap!.inputs[0].fields.map((f) => `${f.name}:${f.type}`)).toEqual(['qty:integer', 'sku:string']);
  });

  it('the first filter condition takes over the edges of "output"; removing the last takes its edges away', () => {
    const filter = { id: 'f', type: 'filterNode', position: { x: 0, y: 0 }, data: { type: 'filter', label: 'F', laneId: lane(0), status: 'idle', props: {}, config: {} } };
    const log = { ...filter, id: 'l', type: 'flowNode', data: { ...filter.data, type: 'log' } };
    api.setState({
      nodes: [filter, log] as never,
      edges: [{ id: 'a', source: 'f', sourceHandle: 'output', target: 'l', targetHandle: 'input' }, { id: 'r', source: 'f', sourceHandle: 'reject', target: 'l', targetHandle: 'input' }],
    });
    const handles = () => s().edges.map((e) => `${e.id}:${e.sourceHandle}`);
    s().updateNodeConfig('f', { filter: { conditions: [{ id: 'cond_1', label: 'output_1' }] } });
    expect(handles()).toEqual(['a:cond_1', 'r:reject']);
    s().updateNodeConfig('f', { filter: { conditions: [{ id: 'cond_1', label: 'output_1' }, { id: 'cond_2', label: 'output_2' }] } });
    expect(handles()).toEqual(['a:cond_1', 'r:reject']);
    s().updateNodeConfig('f', { filter: { conditions: [] } });
    expect(handles()).toEqual(['r:reject']);
  });

  it.each([
    // conditions before, edges (id:handle), conditions after, edges after
    ['a middle condition, the next one free', ['c1', 'c2', 'c3'], ['a:c1', 'b:c2'], ['c1', 'c3'], ['a:c1']],
    ['a middle condition, the next one connected', ['c1', 'c2', 'c3'], ['a:c1', 'b:c2', 'c:c3'], ['c1', 'c3'], ['a:c1', 'c:c3']],
    ['the last of three', ['c1', 'c2', 'c3'], ['a:c1', 'c:c3'], ['c1', 'c2'], ['a:c1']],
    ['the first of two, the second free', ['c1', 'c2'], ['a:c1', 'r:reject'], ['c2'], ['r:reject']],
    ['two at once', ['c1', 'c2', 'c3', 'c4'], ['b:c2', 'c:c3', 'd:c4'], ['c1', 'c4'], ['d:c4']],
    ['one with two edges', ['c1', 'c2'], ['a:c1', 'b:c2', 'b2:c2'], ['c1'], ['a:c1']],
    ['none, the order changed', ['c1', 'c2', 'c3'], ['a:c1', 'b:c2'], ['c3', 'c2', 'c1'], ['a:c1', 'b:c2']],
  ])('deleting %s takes away its edges and leaves every other condition its own', (_what, was, edges, now, after) => {
    const conditions = (ids: string[]) => ({ conditions: ids.map((id) => ({ id, label: id })) });
    const filter = { id: 'f', type: 'filterNode', position: { x: 0, y: 0 }, data: { type: 'filter', label: 'F', laneId: lane(0), status: 'idle', props: {}, config: { filter: conditions(was) } } };
    const logs = edges.map((e) => ({ ...filter, id: 'l' + e, type: 'flowNode', data: { ...filter.data, type: 'log', config: {} } }));
    api.setState({
      nodes: [filter, ...logs] as never,
      edges: edges.map((e) => { const [id, handle] = e.split(':'); return { id, source: 'f', sourceHandle: handle, target: 'l' + e, targetHandle: 'input' }; }),
    });
    s().updateNodeConfig('f', { filter: conditions(now) });
    expect(s().edges.map((e) => `${e.id}:${e.sourceHandle}`)).toEqual(after);
  });

  it('renaming a node relabels the TMap input it feeds and rewrites references', () => {
    const src = { id: 's', type: 'flowNode', position: { x: 0, y: 0 }, data: { type: 'source_file', label: 'orders', laneId: lane(0), status: 'idle', props: {}, config: {} } };
    const tmap = { id: 't', type: 'tmapNode', position: { x: 0, y: 0 }, data: { type: 'tmap', label: 'T', laneId: lane(0), status: 'idle', props: {}, config: { tmap: {
      inputs: [{ id: 'in', label: 'orders', fields: [] }],
      outputs: [{ id: 'o', label: 'out', fields: [{ id: 'f', name: 'a', expression: 'orders.amount' }] }],
      transforms: [{ id: 'x', outputName: 'y', expression: '$orders.amount * 2' }],
    } } } };
    api.setState({ nodes: [src, tmap] as never, edges: [{ id: 'e', source: 's', target: 't', targetHandle: 'in' }] });
    s().updateNodeConfig('s', { displayName: 'sales' });
    const tm = s().nodes[1].data.config.tmap!;
    expect([tm.inputs[0].label, tm.outputs[0].fields[0].expression, tm.transforms![0].expression]).toEqual(['sales', 'sales.amount', '$sales.amount * 2']);
  });

  it('TMap deletions prune the connections that no longer name existing fields', () => {
    s().addNode('tmap', lane(0), 0, 0);
    const id = s().nodes[2].id;
    s().addTMapInputField(id, 'input_main', { id: 'a', name: 'a', type: 'string' });
    s().addTMapOutputField(id, 'output_main');
    const fid = s().nodes[2].data.config.tmap!.outputs[0].fields[0].id;
    s().setTMapConnections(id, [{ id: 'c1', inputId: 'input_main', fieldName: 'a', outputId: 'output_main', fieldId: fid }]);
    s().deleteTMapInputField(id, 'input_main', 'a');
    expect(s().nodes[2].data.config.tmap!.connections).toEqual([]);
  });
});
