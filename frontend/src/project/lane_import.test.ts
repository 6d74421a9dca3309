import { describe, expect, it } from 'vitest';
import type { CanvasNode, Lane, Pool, ProjectVariable } from '../model/model';
import { apply_lane_import, build_lane_import, rewrite_ids } from './lane_import';

const lane = (id: string, label: string, extra: Partial<Lane> = {}): Lane =>
  ({ id, label, color: '#185FA5', order: 0, collapsed: false, height: 200, variables: [], resources: [], transactions: [], ...extra });
const node = (id: string, type: string, laneId: string, props: Record<string, unknown> = {}): CanvasNode =>
  ({ id, type, position: { x: 0, y: 0 }, data: { type, label: id, props, config: {}, status: 'done', laneId } });
const sv = (name: string, type: string, value: string): ProjectVariable => ({ id: `var_${name}`, name, type, value, scope: 'pool' });
const pool = (lanes: Lane[], variables: ProjectVariable[] = [], userFunctions: string[] = []): Pool => ({ id: 'pool_src', label: 'Source', lanes, variables, userFunctions });

const source = {
  pool: pool(
    [lane('lane_a', 'Lane A', { resources: [{ id: 'res_1', kind: 'db', label: 'DB', config: {}, actions: [], status: 'ok' }] }), lane('lane_b', 'Lane B'), lane('lane_c', 'Other')],
    [sv('HOST', 'string', 'h-src'), sv('PW', 'string', 'x'), sv('NEW', 'string', 'n'), sv('mat', 'materialize', 'n2')],
    ['function iva(x) { return x * 0.22 }', 'function twice(x) { return x * 2 }', '// note'],
  ),
  nodes: [
    node('error_handler_lane_a', 'error_handler', 'lane_a'),
    node('n1', 'source_db', 'lane_a', { resourceId: 'res_1', note: 'res_10 and xres_1 and res_1' }),
    node('n2', 'bridge_out', 'lane_a', { channelName: 'orders', channelId: 'ch_old' }),
    node('n3', 'bridge_in', 'lane_b', { channelId: 'ch_old' }),
    node('n4', 'bridge_in', 'lane_b', { channelId: 'ch_c' }),
    node('n5', 'bridge_out', 'lane_c', { channelName: 'customers', channelId: 'ch_c' }),
  ],
  edges: [{ id: 'e1', source: 'n1', target: 'n2' }, { id: 'e2', source: 'n5', target: 'n4' }],
  environments: { profiles: { prod: { NEW: 'p' }, qa: { NEW: 'q' } } },
};
const open = {
  pool: pool([lane('lane_x', 'Lane A'), lane('lane_y', 'Lane A (2)')], [sv('HOST', 'string', 'h-here'), sv('PW', 'secret', '')], ['function IVA(x) { return x * 0.2 }']),
  nodes: [node('m1', 'bridge_out', 'lane_x', { channelName: 'customers', channelId: 'ch_here' })],
  environments: { profiles: { prod: {} } },
};

describe('lane import', () => {
  const r = build_lane_import(source, open, ['lane_a', 'lane_b'], '/p/src.kvplan', new Date('2026-03-01T10:00:00Z'));
  const byOld = (old: string) => r.nodes[source.nodes.filter((n) => n.data.laneId !== 'lane_c').findIndex((n) => n.id === old)];

  it('relabels lanes whose label is taken and keeps the origin', () => {
    expect(r.lanes.map((l) => [l.label, l.order])).toEqual([['Lane A (3)', 2], ['Lane B', 3]]);
    expect(r.lanes[0].origin).toEqual({ projectId: 'pool_src', projectLabel: 'Source', file: '/p/src.kvplan', laneId: 'lane_a', importedAt: '2026-03-01T10:00:00.000Z' });
    expect(r.report[0]).toEqual({ livello: 'info', testo: 'Lane "Lane A" imported as "Lane A (3)": the name was already used here' });
  });
  it('gives new ids and rewrites whole-word references only', () => {
    const newLane = r.lanes[0].id;
    const newRes = r.lanes[0].resources[0].id;
    expect(newLane).toMatch(/^lane_[a-z0-9]{8}$/);
    expect(newRes).toMatch(/^res_[a-z0-9]{8}$/);
    expect(r.lanes[0].resources[0].status).toBe('untested');
    expect(byOld('error_handler_lane_a').id).toBe(`error_handler_${newLane}`);
    expect(byOld('n1').data.props).toEqual({ resourceId: newRes, note: `res_10 and xres_1 and ${newRes}` });
    expect(byOld('n1').data.status).toBe('idle');
    expect(r.edges).toHaveLength(1);
    expect([r.edges[0].source, r.edges[0].target]).toEqual([byOld('n1').id, byOld('n2').id]);
    expect(rewrite_ids({ a: ['x_1 x_10', 'x_1'] }, new Map([['x_1', 'y'], ['x_10', 'z']]))).toEqual({ a: ['y z', 'y'] });
  });
  it('keeps a pair imported together on a fresh common channel and proposes a partner for a lone bridge', () => {
    const out = byOld('n2').data.props.channelId;
    expect(out).toMatch(/^ch_[a-z0-9]{10}$/);
    expect(out).not.toBe('ch_old');
    expect(byOld('n3').data.props.channelId).toBe(out);
    expect(byOld('n4').data.props.channelId).toBe('');
    expect(r.bridgesToConfirm).toEqual([{ nodeId: byOld('n4').id, kind: 'bridge_in', channelName: 'customers', laneLabel: 'Lane B', proposal: 'm1',
      candidates: [{ nodeId: 'm1', laneLabel: 'Lane A', label: 'm1', channelName: 'customers' }] }]);
    expect(r.report).toContainEqual({ livello: 'warn', testo: '1 connection(s) to lanes not imported were left out' });
    expect(r.report).toContainEqual({ livello: 'info', testo: '1 bridge channel(s) between the imported lanes stay linked' });
  });
  it('merges shared variables, profile values and functions, reporting conflicts', () => {
    expect(r.sharedVariables.map((v) => v.name)).toEqual(['NEW', 'mat']);
    expect(r.profileValues).toEqual({ prod: { NEW: 'p' } });
    expect(r.lanes.every((l) => l.variables.some((v) => v.name === 'HOST' && v.value === 'h-src' && v.scope === 'lane'))).toBe(true);
    expect(r.lanes.every((l) => !l.variables.some((v) => v.name === 'PW'))).toBe(true);
    expect(r.userFunctions).toEqual(['function twice(x) { return x * 2 }']);
    expect(r.report.filter((l) => l.livello === 'warn').map((l) => l.testo)).toEqual([
      '1 connection(s) to lanes not imported were left out',
      'Shared variable "HOST" has a different value here ("h-here" vs "h-src"): the imported lanes get their own copy, which takes precedence in those lanes',
      'Shared variable "PW" exists here with a different type: the imported lanes will use this project\'s one',
      'Profile "qa" does not exist here: its value for "NEW" was not imported',
      'User function "iva" is different here: the imported lanes will use this project\'s version — check their expressions',
    ]);
  });
  it('a materialize variable comes along only with its node, pointing at the new id', () => {
    expect(r.sharedVariables.find((v) => v.name === 'mat')?.value).toBe(byOld('n2').id);
    expect(build_lane_import(source, open, ['lane_b'], '/p/src.kvplan', new Date()).sharedVariables.map((v) => v.name)).toEqual(['NEW']);
  });
});

describe('applying an import', () => {
  it('links a confirmed lone Bridge In to the open project\'s Bridge Out and logs the summary', () => {
    const r = build_lane_import(source, open, ['lane_b'], '/p/src.kvplan', new Date());
    const lone = r.bridgesToConfirm[0].nodeId;
    const openNodes = [node('m1', 'bridge_out', 'lane_x', { channelName: 'customers', channelId: 'ch_here', channelColor: '#112233' })];
    const a = apply_lane_import({ pool: open.pool, nodes: openNodes, edges: [], profiles: { prod: { A: '1' } } }, r, { [lone]: 'm1' });
    expect(a.nodes.find((n) => n.id === lone)?.data.props).toMatchObject({ channelId: 'ch_here', channelName: 'customers', channelColor: '#112233' });
    expect(a.pool.lanes.map((l) => l.label)).toEqual(['Lane A', 'Lane A (2)', 'Lane B']);
    expect(a.profiles).toEqual({ prod: { A: '1', NEW: 'p' } });
    expect(a.log[0]).toEqual({ level: 'ok', message: 'Imported 1 lane: "Lane B" — 1 bridge linked as confirmed' });
  });
});
