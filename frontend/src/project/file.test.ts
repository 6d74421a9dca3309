import { describe, expect, it } from 'vitest';
import { read_project, ProjectFormatError, FILE_SINK_SIGNAL_SCHEMA } from './file';

const pool = { id: 'p', label: 'P', variables: [], userFunctions: [], lanes: [{ id: 'L', label: 'Lane A' }] };
const node = (id: string, type: string | undefined, extra: Record<string, unknown> = {}) => ({
  id, type: 'flowNode', position: { x: 1, y: 2 },
  data: { type, label: id.toUpperCase(), laneId: 'L', props: {}, config: {}, status: 'idle', ...extra },
});

describe('read_project', () => {
  it('reads format versions: current, earlier shape, texts and zero as 1, newer files', () => {
    type Case = [string, unknown, number, boolean, string[]];
    const cases: Case[] = [
      ['v2', { formatVersion: 2, plan: { pool, nodes: [node('a', 'log')], edges: [] } }, 2, false, []],
      ['top-level v1', { pool, nodes: [node('a', 'log')], edges: [] }, 1, false, []],
      ['"2" as text', { formatVersion: '2', pool, nodes: [], edges: [] }, 1, false, []],
      ['zero', { formatVersion: 0, pool, nodes: [], edges: [] }, 1, false, []],
      ['newer', { formatVersion: 3, studioVersion: '1.2.0', plan: { pool, nodes: [], edges: [] } }, 3, true, [
        'review:This project was saved by a newer Kestrel Studio (1.2.0) — file format v3, this studio reads up to v2. Parts it does not know are kept as they are but cannot run here. Save it only as a copy, or update Kestrel Studio.',
      ]],
      ['newer without version', { formatVersion: 4, plan: { pool, nodes: [], edges: [] } }, 4, true, [
        'review:This project was saved by a newer Kestrel Studio — file format v4, this studio reads up to v2. Parts it does not know are kept as they are but cannot run here. Save it only as a copy, or update Kestrel Studio.',
      ]],
    ];
    for (const [name, file, version, newer, report] of cases) {
      const r = read_project(file);
      expect([r.formatVersion, r.newer], name).toEqual([version, newer]);
      expect(r.report.map((e) => `${e.level}:${e.message}`), name).toEqual(report);
    }
  });

  it('refuses files without pool, nodes or edges', () => {
    for (const f of [null, {}, { pool, nodes: {}, edges: [] }, { plan: { pool, nodes: [] } }]) {
      expect(() => read_project(f)).toThrow(ProjectFormatError);
      expect(() => read_project(f)).toThrow('Invalid file — pool, nodes or edges are missing.');
    }
  });

  it('turns unknown types into placeholders, restores known ones, drops edges to missing nodes', () => {
    const original = node('x', 'log', { props: { level: 'info' } });
    const file = {
      formatVersion: 2,
      plan: {
        pool,
        nodes: [
          node('u', 'quantum_sink'),
          node('t', undefined),
          { id: 'x', type: 'incompatibleNode', position: { x: 9, y: 9 }, data: { type: 'incompatible', label: 'X', laneId: 'L', props: { originalType: 'log' }, config: {}, incompatible: { originalType: 'log', original } } },
          { id: 'k', type: 'incompatibleNode', position: { x: 0, y: 0 }, data: { type: 'incompatible', label: 'K', laneId: 'L', props: {}, config: {}, incompatible: { originalType: 'warp' } } },
        ],
        edges: [
          { id: 'e1', source: 'u', target: 't', sourceHandle: 'out2' },
          { id: 'e2', source: 'u', target: 'gone' },
        ],
      },
    };
    const r = read_project(file);
    expect(r.report.map((e) => [e.level, e.nodeId, e.message])).toEqual([
      ['auto', 'x', 'Node type "log" is supported again — the original node was restored.'],
      ['rewrite', 'u', 'Node type "quantum_sink" is not known to this version of Kestrel Studio. It was kept as an incompatible placeholder with its original data — replace or remove it.'],
      ['rewrite', 't', 'The node has no type. It was kept as an incompatible placeholder with its original data — replace or remove it.'],
      ['rewrite', 'k', 'Node type "warp" is still not supported — replace or remove this node.'],
      ['review', undefined, '1 connection pointing to missing nodes was removed.'],
    ]);
    const [u, t, x] = r.plan.nodes;
    expect(u).toMatchObject({
      id: 'u', type: 'incompatibleNode', position: { x: 1, y: 2 }, deletable: true,
      data: { type: 'incompatible', label: 'U', laneId: 'L', props: { originalType: 'quantum_sink' }, config: { displayName: 'U' }, status: 'idle' },
    });
    expect(u.data.incompatible).toMatchObject({ originalType: 'quantum_sink', inputs: [], outputs: ['out2', 'output'], original: node('u', 'quantum_sink') });
    expect(t.data.incompatible).toMatchObject({ originalType: 'flowNode', inputs: ['input'] });
    expect(x).toMatchObject({ id: 'x', position: { x: 9, y: 9 }, data: { type: 'log', props: { level: 'info' } } });
    expect(r.plan.edges.map((e) => e.id)).toEqual(['e1']);
  });

  it('reports upgrades per type: one node by name, several as a count with three labels', () => {
    const old = (id: string) => node(id, 'log', { config: { advanced: { timeoutSec: '30', batchSize: '5' } } });
    const r = read_project({
      formatVersion: 2,
      plan: { pool, nodes: [...['a', 'b', 'c', 'd', 'e', 'f', 'g'].map(old), node('s', 'sink_file', { props: { passthrough: 'x' } })], edges: [{ id: 'e1', source: 'a', target: 'z1' }, { id: 'e2', source: 'a', target: 'z2' }] },
    });
    expect(r.report.map((e) => [e.level, e.nodeId, e.nodeLabel, e.message])).toEqual([
      ['auto', undefined, '7 × Log', 'Updated to the current version of the "Log" node: A, B, C, +4.'],
      ['auto', 's', 'S', 'Updated to the current version of the "File Output" node.'],
      ['review', undefined, undefined, '2 connections pointing to missing nodes were removed.'],
    ]);
    expect(r.plan.nodes[0].data.config.advanced).toEqual({ timeoutSec: '0' });
  });

  it('applies node upgrades only to files this studio may upgrade', () => {
    const nodes = [
      node('b', 'bridge_in', { props: { channelId: '', channelName: 'orders' } }),
      node('f', 'sink_file', { props: { outputSchema: JSON.stringify([{ sourceField: 'a', name: 'a' }]), incomingSchema: '[]' } }),
      node('m', 'materialize', { props: { matMode: 'buffer' } }),
      node('j', 'json_parser', { config: { jsonParser: { flows: [{ id: 'f1', streaming: true, filter: 'x', fields: [{ name: 'n', transform: 'to_integer' }, { name: 'arr', type: 'array' }] }] } } }),
      node('t', 'tmap', { config: { tmap: { inputs: [{ id: 'i', fields: [{ name: 'status.code' }, { name: 'ok' }], joinPairs: [{ srcFields: [{ fn: 'free', arg1: 'row.code + 1' }], combineExpr: 'String(a)' }] }], outputs: [], connections: [{ fieldName: 'status.x' }, { fieldName: 'ok' }] } } }),
    ];
    const r = read_project({ formatVersion: 2, plan: { pool, nodes, edges: [] } });
    const [b, f, m, j, t] = r.plan.nodes;
    expect(b.data.props.channelId).toBe('orders');
    expect(f.data.props).toEqual({ outputSchema: FILE_SINK_SIGNAL_SCHEMA, fileColumns: JSON.stringify([{ sourceField: 'a', name: 'a' }]) });
    expect(m.data.props).toEqual({ matMode: 'passthrough' });
    expect(j.data.config.jsonParser).toEqual({ flows: [{ id: 'f1', fields: [{ name: 'n', type: 'integer', transform: 'none' }, { name: 'arr', type: 'object' }] }] });
    expect(t.data.config.tmap).toEqual({
      inputs: [{ id: 'i', fields: [{ name: 'ok' }], joinPairs: [{ srcFields: [{ fn: 'free', arg1: 'code + 1' }], combineExpr: '' }] }],
      outputs: [], connections: [{ fieldName: 'ok' }],
    });
    const newer = read_project({ formatVersion: 3, plan: { pool, nodes, edges: [] } });
    expect(newer.plan.nodes[1].data.props.incomingSchema).toBe('[]');
  });

  it.each([
    // kind, props as saved, props as read
    ['source_db', { schema: 'sales', table: 'orders' }, { querySchema: 'sales', table: 'orders' }],
    ['sink_db', { schema: 'sales', table: 'leads', mode: 'insert' }, { querySchema: 'sales', table: 'leads', mode: 'insert' }],
    ['source_db', { schema: 'public', querySchema: 'sales', table: 'orders' }, { querySchema: 'sales', table: 'orders' }],
    ['source_db', { schema: '', table: 'orders' }, { querySchema: '', table: 'orders' }],
    ['source_db', { querySchema: 'sales', table: 'orders' }, { querySchema: 'sales', table: 'orders' }],
  ])('a %s saved with %j reads its schema as querySchema', (type, saved, read) => {
    const r = read_project({ formatVersion: 2, plan: { pool, nodes: [node('d', type, { props: saved })], edges: [] } });
    expect(r.plan.nodes[0].data.props).toEqual(read);
  });

  it.each([
    // kind, props as saved, props as read: the older name of the path the card showed is the path the run reads
    ['source_file', { filePath: '/in/a.csv', format: 'csv' }, { format: 'csv', path: '/in/a.csv' }],
    ['source_file', { filePath: '/in/old.csv', path: '/in/a.csv' }, { path: '/in/a.csv' }],
    ['sink_file', { filePath: '/out/a.csv', path: '' }, { path: '/out/a.csv' }],
    ['dir_watcher', { path: '/in', mode: 'scan' }, { mode: 'scan', directory: '/in' }],
    ['dir_watcher', { path: '/old', directory: '/in' }, { directory: '/in' }],
  ])('a %s saved with %j opens with the path its card shows', (type, saved, read) => {
    const r = read_project({ formatVersion: 2, plan: { pool, nodes: [node('n', type, { props: saved })], edges: [] } });
    expect(r.plan.nodes[0].data.props).toEqual(read);
  });

  it.each([
    // props as saved, props as read
    [{ join_type: 'inner', key: 'user_id' }, { join_type: 'inner', leftKey: 'user_id', rightKey: 'user_id' }],
    [{ key: 'user_id', leftKey: 'uid', rightKey: 'id' }, { leftKey: 'uid', rightKey: 'id' }],
    [{ key: 'user_id', leftKey: '', rightKey: ' ' }, { leftKey: 'user_id', rightKey: 'user_id' }],
    [{ leftKey: 'a', rightKey: 'b' }, { leftKey: 'a', rightKey: 'b' }],
  ])('a join saved with %j reads its keys as %j', (saved, read) => {
    const r = read_project({ formatVersion: 2, plan: { pool, nodes: [node('j', 'join', { props: saved })], edges: [] } });
    expect(r.plan.nodes[0].data.props).toEqual(read);
  });

  it.each([
    // props as saved, props as read
    [{ title: 'Sales', templateId: 'table' }, { reportTitle: 'Sales', templateId: 'table' }],
    [{ title: 'Old', reportTitle: 'Sales' }, { reportTitle: 'Sales' }],
    [{ reportTitle: 'Sales' }, { reportTitle: 'Sales' }],
  ])('a report generator saved with %j reads its title as reportTitle', (saved, read) => {
    const r = read_project({ formatVersion: 2, plan: { pool, nodes: [node('d', 'report_generator', { props: saved })], edges: [] } });
    expect(r.plan.nodes[0].data.props).toEqual(read);
  });

  it.each([
    // props as saved, delivery as read
    [{ syncMode: 'gate' }, 'all'],
    [{ syncMode: 'gate', delivery: 'stream' }, 'stream'],
    [{ syncMode: 'fire_and_forget' }, undefined],
  ])('a Bridge In saved with %j delivers %s', (saved, delivery) => {
    const r = read_project({ formatVersion: 2, plan: { pool, nodes: [node('b', 'bridge_in', { props: saved })], edges: [] } });
    expect(r.plan.nodes[0].data.props.delivery).toBe(delivery);
  });

  const rowsText = (list: [string, string][]) => JSON.stringify(list.map(([fn, field], i) => ({ id: String(i + 1), fn, field, alias: '', filter: '' })));
  it.each([
    // props as saved, props as read
    [{ group_by: 'region', functions: '{"count": "*", "sum": "amount"}' }, { group_by: 'region', aggFunctions: rowsText([['count', ''], ['sum', 'amount']]) }],
    [{ functions: 'count(*) AS n', aggFunctions: '[{"id":"1","fn":"sum","field":"x"}]' }, { aggFunctions: '[{"id":"1","fn":"sum","field":"x"}]' }],
    [{ functions: 'not readable (' }, { functions: 'not readable (' }],
  ])('an aggregate saved with %j opens with its functions as the editor\'s rows', (saved, read) => {
    const r = read_project({ formatVersion: 2, plan: { pool, nodes: [node('g', 'aggregate', { props: saved })], edges: [] } });
    expect(r.plan.nodes[0].data.props).toEqual(read);
  });
});
