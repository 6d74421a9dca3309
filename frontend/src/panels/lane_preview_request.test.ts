// The request of a Preview from the lane: the project compiled as Run compiles it, a node the
// compiler refuses kept with its refusal (so that only a preview that needs it fails), the node's
// drawn ports and the sample's size; and the answer read back.
import { describe, expect, it } from 'vitest';
import { compile_plan, compile_preview_plan } from '../compiler/plan';
import { ed, mk, pool_of, schema } from '../../tests/support/canvas_graphs';
import { DISABLED_NOTE, LANE_MARKER_NOTE, lane_preview_request, read_lane_preview } from './lane_preview';

const conditions = { filter: { conditions: [{ id: 'big', label: 'Big', mode: 'code', code: 'true' }] } };
const nodes = [
  mk('src', 'source_file', { path: '/in.csv', outputSchema: schema('a') }),
  mk('flt', 'filter', {}, conditions),
  mk('bad', 'union', { unionMapping: 'nope' }),
];
const edges = [ed('src', 'flt')];
const project = { nodes, edges, pool: pool_of(['L1']) };

describe('the plan of a preview', () => {
  it('keeps a refused node with its refusal where Run stops at it', () => {
    expect(() => compile_plan(nodes, edges, project.pool, 'r')).toThrow('Union "bad": unreadable field mapping');
    const { plan, refusals } = compile_preview_plan(nodes, edges, project.pool, 'r');
    expect(refusals).toEqual({ bad: 'Union "bad": unreadable field mapping' });
    const entries = (plan.lanes[0].nodes as { node_id: string; spec: { props: object } }[]);
    expect(entries.map((n) => n.node_id).sort()).toEqual(['bad', 'flt', 'src']);
    expect(entries.find((n) => n.node_id === 'bad')!.spec.props).toEqual({});
    expect(entries[0]).toEqual((compile_plan(nodes.slice(0, 2), edges, project.pool, 'r').lanes[0].nodes as object[])[0]);
  });

  it('still stops where the whole plan is refused', () => {
    const pool = pool_of(['L1'], { userFunctions: ['function f(x) { return x + }'] });
    const req = lane_preview_request({ ...project, pool }, nodes[1], 20, 'preview_1');
    expect(req.ok).toBe(false);
    expect(req.ok ? '' : req.message).toMatch(/^User functions — 1 error\(s\):/);
    expect(req.ok ? false : req.error).toBe(true);
  });
});

describe('lane_preview_request', () => {
  it('sends the plan, the node, its drawn ports, the refusals and the sample size', () => {
    const req = lane_preview_request(project, nodes[1], 7, 'preview_1');
    if (!req.ok) throw new Error(req.message);
    expect(JSON.parse(req.args.planJson).run_id).toBe('preview_1');
    expect(req.args).toMatchObject({ nodeId: 'flt', limit: 7, runId: 'preview_1', portsJson: '["big","reject"]' });
    expect(JSON.parse(req.args.refusalsJson)).toEqual({ bad: 'Union "bad": unreadable field mapping' });
  });

  it('says why a lane marker or a disabled node has no rows, and calls nothing', () => {
    const marker = lane_preview_request(project, mk('start', 'lane_start'), 20, 'p');
    expect(marker).toEqual({ ok: false, message: LANE_MARKER_NOTE, error: false });
    const off = mk('off', 'filter', {}, { ...conditions, enabled: 'false' });
    const disabled = lane_preview_request({ ...project, nodes: [...nodes, off], edges: [...edges, ed('flt', 'off', 'big')] }, off, 20, 'p');
    expect(disabled).toEqual({ ok: false, message: DISABLED_NOTE, error: false });
  });
});

describe('read_lane_preview', () => {
  it('reads the answer, big integers exact, and anything unreadable as an empty answer', () => {
    const a = read_lane_preview('{"ports":[{"port":"output","rows":[{"n":12345678901234567890}],"total":1}],"inputs":true,"writes":{"targets":["t"],"rows":[],"total":3},"sources":[],"logs":[{"node_id":"x","level":"warn","message":"m"}],"error":null,"unavailable":null}');
    expect(String(a.ports[0].rows[0].n)).toBe('12345678901234567890');
    expect(a.inputs).toBe(true);
    expect(a.writes).toEqual({ targets: ['t'], rows: [], total: 3 });
    expect(a.logs).toEqual([{ node_id: 'x', level: 'warn', message: 'm' }]);
    expect(read_lane_preview('not json')).toEqual({ ports: [], inputs: false, writes: null, sources: [], logs: [], error: null, unavailable: null });
  });
});
